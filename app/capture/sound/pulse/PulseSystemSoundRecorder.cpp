/*
 * Records the default output's monitor and moves the audio from PulseAudio's thread to a separate
 * queue thread, so that a slow consumer does not stall the loop. received() appends to pending_
 * and wakes the queue; drain() swaps that buffer with working_ and cuts it into samples without
 * holding the mutex. The queue is created before the connection and destroyed after it, because
 * received() uses it whenever audio arrives.
 */
#include "app/capture/sound/pulse/PulseSystemSoundRecorder.h"

#include "app/capture/CaptureError.h"
#include "app/capture/sound/pulse/PulseConnection.h"
#include "app/capture/sound/pulse/PulseRecordStream.h"

#include <algorithm>

namespace vantorel {
namespace {

constexpr auto fragment = std::chrono::milliseconds(10);

}  // namespace

PulseSystemSoundRecorder::PulseSystemSoundRecorder(PulseSettings settings) : settings_(std::move(settings)) {}

PulseSystemSoundRecorder::~PulseSystemSoundRecorder() { stop(); }

SystemSoundRecorderFactory PulseSystemSoundRecorder::factory(PulseSettings settings) {
    return [settings = std::move(settings)]() -> std::unique_ptr<SystemSoundRecorder> {
        return std::make_unique<PulseSystemSoundRecorder>(settings);
    };
}

void PulseSystemSoundRecorder::start(int sampleRate, int channelCount, Samples samples, Failure failure) {
    samples_ = std::move(samples);
    failure_ = std::move(failure);
    sampleRate_ = sampleRate;
    channelCount_ = channelCount;
    // The clamps keep the casts from wrapping: 258 channels would otherwise become 2 and be
    // accepted. Clamped to 255 they exceed PulseAudio's limit of 32 and fail the check below, as 0
    // does.
    const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(std::max(sampleRate, 0)),
                                    static_cast<std::uint8_t>(std::clamp(channelCount, 0, 255))};
    if (!pa_sample_spec_valid(&sampleSpec)) throw CaptureError("Could not record system sound: Invalid argument.");
    // One second of audio: at 48000 Hz stereo, 48000 * 2 * 4 = 384000 bytes. Both buffers get it
    // because drain() swaps them, and received() takes the capacity of the pending one as its
    // limit.
    pending_.reserve(std::size_t{sampleSpec.rate} * sampleSpec.channels * sizeof(float));
    working_.reserve(pending_.capacity());
    try {
        queue_ = std::make_unique<AudioQueueThread>("app.vantorel.capture.audio", [this] { drain(); });
        connection_ = std::make_unique<PulseConnection>(settings_, "pulse-system");
        PulseConnection::Lock lock(*connection_);
        PulseRecordStream::Callbacks callbacks;
        callbacks.data = [this](std::span<const std::byte> bytes, const pa_sample_spec&) { received(bytes); };
        callbacks.failed = [this](const std::string& text) {
            if (!failed_.exchange(true) && failure_) failure_("System sound recording failed: " + text + ".");
        };
        stream_ = std::make_unique<PulseRecordStream>(*connection_, "System sound", "@DEFAULT_MONITOR@", &sampleSpec,
                                                      fragment, "Could not record system sound", std::move(callbacks));
    } catch (...) {
        stop();
        throw;
    }
}

void PulseSystemSoundRecorder::stop() {
    if (stopped_) return;
    stopped_ = true;
    if (connection_) {
        {
            PulseConnection::Lock lock(*connection_);
            stream_.reset();
        }
        connection_.reset();  // joins PulseAudio's thread
    }
    queue_.reset();  // joins the audio queue
}

std::uint64_t PulseSystemSoundRecorder::droppedBytes() const {
    std::lock_guard guard(pendingLock_);
    return dropped_;
}

void PulseSystemSoundRecorder::received(std::span<const std::byte> bytes) {
    {
        std::lock_guard guard(pendingLock_);
        // One second of audio waits at most; storage is reserved at start.
        if (pending_.size() + bytes.size() > pending_.capacity()) {
            // The whole block is dropped, not just the part that does not fit, so pending_ keeps
            // whole frames and the channels stay aligned.
            dropped_ += bytes.size();
            return;
        }
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    queue_->wake();
}

void PulseSystemSoundRecorder::drain() {
    {
        std::lock_guard guard(pendingLock_);
        // working_ was cleared at the end of the previous drain, so pending_ comes back empty but
        // with its storage. The mutex is held only for the swap, which keeps received() from
        // waiting on the consumer.
        std::swap(pending_, working_);  // both keep their storage
    }
    const std::size_t frameBytes = std::size_t{static_cast<std::uint32_t>(channelCount_)} * sizeof(float);
    const std::size_t frames = working_.size() / frameBytes;
    // At 48000 Hz a chunk is 4800 frames, so 12000 waiting frames go out as 4800, 4800 and 2400.
    // The minimum of 1 keeps the loop advancing at rates below 10.
    const std::size_t chunk = std::max<std::size_t>(static_cast<std::size_t>(sampleRate_) / 10, 1);  // 100 ms
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(working_.data());
    for (std::size_t first = 0; first < frames; first += chunk) {
        AudioSample sample;
        sample.format = AudioSampleFormat::float32;
        sample.sampleRate = sampleRate_;
        sample.channelCount = channelCount_;
        sample.frameCount = std::min(chunk, frames - first);
        sample.bytes = std::span(bytes + first * frameBytes, sample.frameCount * frameBytes);
        samples_(sample);
    }
    working_.clear();
}

}  // namespace vantorel
