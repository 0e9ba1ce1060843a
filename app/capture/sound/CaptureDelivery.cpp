#include "app/capture/sound/CaptureDelivery.h"

#include "core/wire/AccessUnit.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace vantorel {
namespace {

// The sample bytes a packet stands for as 16-bit PCM.
std::size_t sampleBytes(const AudioPacket& packet) { return 2 * wire::audioPacketSamples(packet.bytes); }

bool hasSource(const AudioPacket& packet, std::uint8_t source) {
    return !packet.bytes.empty() && wire::audioSourceOf(packet.bytes[0]) == source;
}

}  // namespace

std::shared_ptr<CaptureDelivery> CaptureDelivery::create(boost::asio::any_io_executor mainExecutor, Consume consume) {
    return std::shared_ptr<CaptureDelivery>(new CaptureDelivery(std::move(mainExecutor), std::move(consume)));
}

CaptureDelivery::CaptureDelivery(boost::asio::any_io_executor mainExecutor, Consume consume)
    : mainExecutor_(std::move(mainExecutor)), consume_(std::move(consume)) {}

void CaptureDelivery::audio(Bytes packet, ContinuousClock::time_point capturedAt) {
    std::lock_guard guard(lock_);
    if (!active_) return;
    audioPackets_.push_back(AudioPacket{std::move(packet), capturedAt});

    // Trim the new packet's source to its byte budget, oldest first. An empty
    // packet has no source byte and counts for nothing.
    const AudioPacket& added = audioPackets_.back();
    if (!added.bytes.empty()) {
        const std::uint8_t source = wire::audioSourceOf(added.bytes[0]);
        std::size_t queued = 0;
        for (const AudioPacket& p : audioPackets_) {
            if (hasSource(p, source)) queued += sampleBytes(p);
        }
        for (auto it = audioPackets_.begin(); queued > sampleBytesPerSource && it != audioPackets_.end();) {
            if (hasSource(*it, source)) {
                queued -= sampleBytes(*it);
                dropped_[source] += sampleBytes(*it);
                it = audioPackets_.erase(it);
            } else {
                ++it;
            }
        }
    }
    schedule();
}

void CaptureDelivery::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    boost::asio::post(mainExecutor_, [self = shared_from_this()] { self->handOff(); });
}

void CaptureDelivery::handOff() {
    bool active;
    {
        std::lock_guard guard(lock_);
        // batch_ is empty here, so the queue gets back an empty vector with its storage. Clearing
        // scheduled_ under the same lock lets a packet arriving after the swap post its own
        // hand-off.
        std::swap(batch_, audioPackets_);
        active = active_;
        scheduled_ = false;
    }
    if (active && consume_) consume_(batch_);
    batch_.clear();
}

void CaptureDelivery::deactivate() {
    std::lock_guard guard(lock_);
    active_ = false;
    audioPackets_.clear();
}

void CaptureDelivery::removePackets(std::uint8_t source) {
    std::lock_guard guard(lock_);
    // Packets removed on request are not added to the dropped count.
    std::erase_if(audioPackets_, [source](const AudioPacket& p) { return hasSource(p, source); });
}

bool CaptureDelivery::isActive() const {
    std::lock_guard guard(lock_);
    return active_;
}

std::uint64_t CaptureDelivery::droppedSampleBytes(std::uint8_t source) const {
    std::lock_guard guard(lock_);
    const auto it = dropped_.find(source);
    return it != dropped_.end() ? it->second : 0;
}

}  // namespace vantorel
