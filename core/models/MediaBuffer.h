#pragma once
// MediaBuffer: the outgoing video and audio queues. Latency wins over
// completeness: video holds at most three access units and restarts at the
// next key frame when the sender falls behind; audio holds at most 20 packets
// and drops the oldest. Malformed payloads (core/wire/AccessUnit.h) never get in.
// A plain value, owned and touched only by its connection's strand.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/models/Bytes.h"

namespace vantorel {

struct MediaBuffer {
    static constexpr std::size_t videoLimit = 3;
    static constexpr std::size_t audioLimit = 20;

    std::vector<Bytes> video;   // oldest first
    bool hasReference = false;  // `video` starts at a key frame queued since the last reset
    std::deque<Bytes> audio;    // oldest first

    // Queues a video access unit: a key frame replaces the queue; a delta is
    // queued only after a key frame and while the queue is not full (a full
    // queue is emptied and waits for the next key frame); a malformed payload
    // empties the queue.
    void pushVideo(Bytes payload);

    // Queues an audio packet (source byte + 1 to 1,600 16-bit samples),
    // dropping the oldest past the limit. False, changing nothing, when malformed.
    bool pushAudio(Bytes payload);

    void reset();
};

}  // namespace vantorel
