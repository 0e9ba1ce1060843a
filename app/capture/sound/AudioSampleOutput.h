// The receiver of system sound that a screen stream captures along with the screen.
// Implementations must be thread-safe: the stream calls it on its own audio thread.
#pragma once

#include "app/capture/sound/AudioSample.h"

namespace vantorel {

class AudioSampleOutput {
public:
    virtual ~AudioSampleOutput() = default;
    // Called for every block of system sound, one at a time, on the stream's audio thread.
    virtual void didOutputAudioSample(const AudioSample& sample) = 0;
};

}  // namespace vantorel
