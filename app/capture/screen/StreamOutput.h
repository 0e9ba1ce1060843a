// The receivers a screen stream talks to: a screen-sample output, audio outputs
// (AudioSampleOutput, in sound/), and the
// stop observer that learns when the stream stopped on its own with an error.
// Implementations must be thread-safe: the stream calls them on its own threads
// (screen samples on the `app.vantorel.capture.samples` thread).
#pragma once

#include "app/capture/screen/ScreenSample.h"
#include "app/capture/sound/AudioSampleOutput.h"

#include <system_error>

namespace vantorel {

class ScreenSampleOutput {
public:
    virtual ~ScreenSampleOutput() = default;
    // Called for every screen sample, one at a time, on the stream's sample thread.
    virtual void receiveScreenSample(const ScreenSample& sample) = 0;
};

class StreamStopObserver {
public:
    virtual ~StreamStopObserver() = default;
    // The stream stopped by itself (see StreamError.h for its codes). Called at most once, on
    // any of the stream's threads; never called for a stop the owner asked for.
    virtual void didStopWithError(std::error_code error) = 0;
};

}  // namespace vantorel
