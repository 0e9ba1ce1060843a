// StreamOutputs: the receivers a screen stream hands its samples to, one screen output and any
// number of audio outputs, added and removed from any thread while the stream's own threads
// deliver. A receiver is called outside the lock, so it may add or remove outputs itself.
#pragma once

#include "app/capture/screen/StreamOutput.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace vantorel {

class StreamOutputs {
public:
    /// StreamError::alreadyRunning when a screen output is there already.
    std::error_code addScreenOutput(std::shared_ptr<ScreenSampleOutput> output);
    std::error_code addAudioOutput(std::shared_ptr<AudioSampleOutput> output);
    /// StreamError::notRunning when `output` was never added.
    std::error_code removeAudioOutput(const std::shared_ptr<AudioSampleOutput>& output);

    /// To the screen output, if any.
    void deliver(const ScreenSample& sample);
    /// To every audio output; from one thread at a time (the stream's audio queue).
    void deliverAudio(const AudioSample& sample);

private:
    std::mutex mutex_;  // guards the outputs
    std::shared_ptr<ScreenSampleOutput> screen_;
    std::vector<std::shared_ptr<AudioSampleOutput>> audio_;
    std::vector<std::shared_ptr<AudioSampleOutput>> audioTargets_;  // deliverAudio's, keeps its storage
};

}  // namespace vantorel
