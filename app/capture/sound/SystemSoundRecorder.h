// The recorder of what the computer plays: the monitor of the default output
// (PulseAudio's default sink), as float samples at the rate and channel count
// of the stream's configuration. The screen stream
// owns one while its configuration captures audio; PulseSystemSoundRecorder is
// the real one, FakeSystemSoundRecorder stands in for it in tests.
#pragma once

#include "app/capture/sound/AudioSample.h"

#include <functional>
#include <memory>
#include <string>

namespace vantorel {

class SystemSoundRecorder {
public:
    // Each recorded block, in order, on the recorder's `app.vantorel.capture.audio`
    // queue. The view is valid only during the call.
    using Samples = std::function<void(const AudioSample&)>;
    // The recording died after it had started (server gone, device removed): at
    // most once, on whatever thread noticed; it must not call stop().
    using Failure = std::function<void(const std::string& message)>;

    virtual ~SystemSoundRecorder() = default;

    // Starts recording `channelCount` channels at `sampleRate`; call once.
    // Throws CaptureError naming the cause.
    virtual void start(int sampleRate, int channelCount, Samples samples, Failure failure) = 0;
    // Ends the recording; no callback runs once it returns. Idempotent; never
    // from one of the callbacks. The destructor stops too.
    virtual void stop() = 0;
};

using SystemSoundRecorderFactory = std::function<std::unique_ptr<SystemSoundRecorder>()>;

}  // namespace vantorel
