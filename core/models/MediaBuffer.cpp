#include "core/models/MediaBuffer.h"

#include "core/wire/AccessUnit.h"

namespace vantorel {

void MediaBuffer::pushVideo(Bytes payload) {
    const auto key = wire::isKeyframe(payload);
    if (!key) {
        std::vector<Bytes>().swap(video);  // release the capacity too
        hasReference = false;
        return;
    }
    if (*key) {
        video.clear();
        hasReference = true;
        video.push_back(std::move(payload));
        return;
    }
    if (video.size() >= videoLimit) {
        video.clear();
        hasReference = false;
        return;
    }
    if (!hasReference) return;
    video.push_back(std::move(payload));
}

bool MediaBuffer::pushAudio(Bytes payload) {
    if (!wire::isAudioPacket(payload)) return false;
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
