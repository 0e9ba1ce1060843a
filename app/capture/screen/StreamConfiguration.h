// What a screen stream produces: output size and pacing of the screen samples, the cursor,
// and (filled in by the sound work) whether the stream also captures system sound.
// A plain value; copy it freely.
#pragma once

#include <chrono>
#include <cstdint>

namespace vantorel {

struct StreamConfiguration {
    // Size of every delivered frame in pixels; even, at most 1920 x 1080 for our streams.
    int width = 0;
    int height = 0;
    // Screen samples are delivered no more often than this.
    std::chrono::nanoseconds minimumFrameInterval{33'333'333};
    // How many frames may be out with the stream's receivers at once (pool size - 1).
    int queueDepth = 3;
    // Frames are always 32-bit B,G,R,X in memory; there is no other pixel format.
    bool showsCursor = true;

    // Sound of the whole system, delivered to the stream's audio outputs.
    bool capturesAudio = false;
    int sampleRate = 48000;
    int channelCount = 2;

    bool operator==(const StreamConfiguration&) const = default;
};

}  // namespace vantorel
