// A running capture of one display: delivers screen samples (and, when configured, system
// sound) to its outputs and reports a stop of its own to its delegate. The contract the
// capture pipeline relies on; the X11 implementation and a fake for tests sit beside it.
// Call its operations from one thread (the main executor). Completions run on one of the
// stream's own threads or, for quick failures, on the calling thread before the call returns;
// move to your executor before touching your state.
#pragma once

#include "app/capture/screen/StreamConfiguration.h"
#include "app/capture/screen/StreamOutput.h"

#include <functional>
#include <memory>
#include <system_error>

namespace vantorel {

using StreamCompletion = std::function<void(std::error_code)>;

class ScreenStream {
public:
    virtual ~ScreenStream() = default;

    // The one screen-sample output. Kept until the stream is destroyed.
    // Returns an error when a screen output exists already.
    virtual std::error_code addScreenOutput(std::shared_ptr<ScreenSampleOutput> output) = 0;
    // System-sound receivers; added and removed at any time.
    virtual std::error_code addAudioOutput(std::shared_ptr<AudioSampleOutput> output) = 0;
    virtual std::error_code removeAudioOutput(const std::shared_ptr<AudioSampleOutput>& output) = 0;

    // Starts capturing; the completion tells whether the stream runs.
    virtual void startCapture(StreamCompletion completion) = 0;
    // Stops capturing; no output or delegate call happens after the completion.
    virtual void stopCapture(StreamCompletion completion) = 0;
    // Applies a changed configuration to the running stream (size, pace, cursor, sound).
    virtual void updateConfiguration(const StreamConfiguration& configuration, StreamCompletion completion) = 0;
};

}  // namespace vantorel
