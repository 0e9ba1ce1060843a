// CaptureDelivery queues audio packets from the capture threads and hands them
// to the main executor in batches: at most one hand-off is pending at a time,
// and each source keeps at most 6,400 sample bytes (200 ms) queued, the oldest
// being dropped first and counted (an Opus packet counts as the 20 ms of PCM it
// stands for). It also carries the codec the sources encode with now (codec()),
// which the controller sets from any thread.
//
// audio() may be called from any thread. deactivate() and removePackets() may
// be called from any thread (the controller calls them on the main executor).
// `consume` runs on the main executor, which must be serial, never with the
// lock held. Owned through shared_ptr: a posted hand-off keeps the delivery
// alive until it has run; a deactivated delivery consumes nothing, not even a
// batch already posted.
#pragma once

#include "app/capture/sound/AudioCodec.h"
#include "app/capture/sound/AudioPacket.h"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vantorel {

class CaptureDelivery : public std::enable_shared_from_this<CaptureDelivery> {
public:
    static constexpr std::size_t sampleBytesPerSource = 6400;

    // Receives each batch in arrival order; it may move the packets' bytes out.
    using Consume = std::function<void(std::vector<AudioPacket>& batch)>;

    static std::shared_ptr<CaptureDelivery> create(boost::asio::any_io_executor mainExecutor, Consume consume);

    // Queues one packet (dropped once deactivated) and schedules a hand-off.
    void audio(Bytes packet, ContinuousClock::time_point capturedAt);

    // Drops everything queued; later packets and pending hand-offs are ignored.
    void deactivate();
    // Drops the queued packets of `source` (0 system sound, 1 microphone), whichever their codec.
    void removePackets(std::uint8_t source);

    // The codec the sources encode their next packets with (PCM until set).
    AudioCodec codec() const { return codec_.load(std::memory_order_relaxed); }
    void setCodec(AudioCodec codec) { codec_.store(codec, std::memory_order_relaxed); }

    bool isActive() const;
    // The sample bytes of `source` dropped so far because the main executor fell behind.
    std::uint64_t droppedSampleBytes(std::uint8_t source) const;

private:
    CaptureDelivery(boost::asio::any_io_executor mainExecutor, Consume consume);
    void schedule();  // with lock_ held
    void handOff();   // on the main executor

    const boost::asio::any_io_executor mainExecutor_;
    const Consume consume_;

    mutable std::mutex lock_;  // guards active_, scheduled_, audioPackets_, dropped_
    bool active_ = true;
    bool scheduled_ = false;
    std::vector<AudioPacket> audioPackets_;
    std::map<std::uint8_t, std::uint64_t> dropped_;  // sample bytes, by source

    std::vector<AudioPacket> batch_;  // main executor only; keeps its storage between hand-offs
    std::atomic<AudioCodec> codec_{AudioCodec::pcm};
};

}  // namespace vantorel
