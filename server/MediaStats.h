// What the server knows about the media going to one helper, as a plain value:
// what went out and was acknowledged, what was dropped and why, and how far
// behind the helper's video queue is. Read through `Peer::mediaStats()` (from
// any thread; a snapshot taken under the peer's queue lock). Counters count
// from the socket's start and never go down.
#pragma once

#include <chrono>
#include <cstdint>

namespace vantorel::server {

struct VideoDrops {
    // Deltas that found the queue full (frames or bytes): the stream restarted.
    std::uint64_t full = 0;
    // Deltas that found the oldest waiting frame older than the age bound, or
    // waiting frames that had grown that old by their turn: the stream restarted.
    std::uint64_t age = 0;
    // Deltas dropped while the stream waited for a key frame after a restart.
    std::uint64_t noReference = 0;
    // Waiting frames a newer key frame made useless.
    std::uint64_t replaced = 0;

    std::uint64_t total() const { return full + age + noReference + replaced; }
};

struct HelperMediaStats {
    // Written to the socket (the helper's tag byte included).
    std::uint64_t videoFramesSent = 0;
    std::uint64_t videoBytesSent = 0;
    std::uint64_t audioPacketsSent = 0;
    std::uint64_t audioBytesSent = 0;
    std::uint64_t audioPacketsDropped = 0;
    VideoDrops videoDrops;
    // Times the stream restarted and waited for a key frame (full or age).
    std::uint64_t restarts = 0;
    // The stream waits for the host's next key frame (a key frame is wanted).
    bool waitingForKeyframe = true;
    std::uint32_t queuedFrames = 0;
    std::uint64_t queuedBytes = 0;
    // How long the oldest video not yet handed to the kernel has waited: the
    // oldest queued frame, or the frame being written when its write began
    // earlier. Zero when nothing waits.
    std::chrono::milliseconds queueAge{0};
    // From the kernel (TCP_INFO) after the latest write: bytes the helper's TCP
    // acknowledged, bytes written but not yet sent, the delivery rate, the
    // smoothed round trip and the least round trip seen lately (0: unknown).
    std::uint64_t bytesAcked = 0;
    std::uint32_t unsentBytes = 0;
    std::uint64_t deliveryRateBytesPerSecond = 0;
    std::chrono::microseconds roundTrip{0};
    std::chrono::microseconds minRoundTrip{0};
};

}  // namespace vantorel::server
