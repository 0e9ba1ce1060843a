#pragma once
// The latency rule of every outgoing video queue, the host's (MediaBuffer) and
// the server's towards a helper (OutgoingQueue): a key frame replaces whatever
// waits; a delta needs a key frame queued since the last restart; a delta that
// finds the queue full restarts it, which then waits for the next key frame.
// Latency wins over completeness. The queues differ only in what counts as
// full (the host counts units; the server counts frames and bytes) and in
// what they do with a dropped buffer (the server recycles it).

namespace vantorel {

enum class VideoQueueStep {
    replace,  // empty the queue, then queue this key frame
    append,   // queue this delta behind the others
    drop,     // no key frame since the last restart: drop this delta
    restart,  // empty the queue, drop this delta, wait for the next key frame
};

constexpr VideoQueueStep videoQueueStep(bool keyframe, bool waitingForKeyframe, bool full) noexcept {
    if (keyframe) return VideoQueueStep::replace;
    if (waitingForKeyframe) return VideoQueueStep::drop;
    if (full) return VideoQueueStep::restart;
    return VideoQueueStep::append;
}

}  // namespace vantorel
