/*
 * Decides what enters the outgoing queues: video goes through the shared latency rule, while audio
 * slides over its oldest packets.
 */
#include "core/models/MediaBuffer.h"

#include "core/models/LatencyRule.h"
#include "core/wire/AccessUnit.h"

namespace vantorel {

void MediaBuffer::pushVideo(Bytes payload) {
    // The result has three states: none for a malformed payload, otherwise whether it is a key
    // frame.
    const auto key = wire::isKeyframe(payload);
    if (!key) {
        std::vector<Bytes>().swap(video);  // release the capacity too
        hasReference = false;
        return;
    }
    // With a key frame and two deltas waiting, a third delta empties the queue, and later deltas
    // are dropped until a key frame arrives.
    switch (videoQueueStep(*key, !hasReference, video.size() >= videoLimit)) {
    case VideoQueueStep::replace:
        video.clear();
        hasReference = true;
        video.push_back(std::move(payload));
        break;
    case VideoQueueStep::append:
        video.push_back(std::move(payload));
        break;
    case VideoQueueStep::drop:
        break;
    case VideoQueueStep::restart:
        video.clear();
        hasReference = false;
        break;
    }
}

bool MediaBuffer::pushAudio(Bytes payload) {
    if (!wire::isAudioPacket(payload)) return false;
    // Runs after the format check, so a malformed packet evicts nothing.
    if (audio.size() >= audioLimit) audio.pop_front();
    audio.push_back(std::move(payload));
    return true;
}

void MediaBuffer::reset() {
    video.clear();
    hasReference = false;
    audio.clear();
}

}  // namespace vantorel
