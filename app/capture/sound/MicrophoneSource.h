// The default input device as MicrophoneCapture taps it: PulseAudio's default
// source (PulseMicrophoneSource), or FakeMicrophoneSource in tests.
#pragma once

#include "app/capture/sound/PcmFormat.h"

#include <functional>
#include <memory>
#include <string>

namespace vantorel {

class MicrophoneSource {
public:
    struct Callbacks {
        // Each recorded buffer, in order, on the source's own thread; the view is
        // valid only during the call.
        std::function<void(const PcmBuffer&)> buffer;
        // The input changed or went away ("The microphone configuration changed.")
        // or recording died; on whatever thread noticed; it must not call stop().
        std::function<void(const std::string& message)> failure;
    };

    virtual ~MicrophoneSource() = default;

    // Opens the default input and starts recording; call once. Throws
    // CaptureError: "No microphone input is available." when there is no default
    // input or it is the monitor of an output, "Could not read the microphone
    // device (N).", or the server's own failure.
    virtual void start(Callbacks callbacks) = 0;
    // Ends recording; no callback runs once it returns. Idempotent; never from
    // a callback. The destructor stops too.
    virtual void stop() = 0;
};

using MicrophoneSourceFactory = std::function<std::unique_ptr<MicrophoneSource>()>;

}  // namespace vantorel
