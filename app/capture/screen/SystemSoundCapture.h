// The system-sound half of a screen stream: records while the stream's
// configuration captures audio, hands every block to the stream, and tells
// the stream once when a running recording dies.
//
// apply() and stop() on the stream's owner thread (the main executor); never
// from a callback. `deliver` runs on the recorder's audio queue, `failed` on
// whatever thread noticed the failure.
#pragma once

#include "app/capture/screen/StreamConfiguration.h"
#include "app/capture/sound/SystemSoundRecorder.h"

#include <functional>
#include <memory>
#include <system_error>

namespace vantorel {

class SystemSoundCapture {
public:
    SystemSoundCapture(SystemSoundRecorderFactory factory, SystemSoundRecorder::Samples deliver,
                       std::function<void()> failed);
    ~SystemSoundCapture();
    SystemSoundCapture(const SystemSoundCapture&) = delete;
    SystemSoundCapture& operator=(const SystemSoundCapture&) = delete;

    // Starts recording when `configuration` captures audio and nothing records
    // yet (at its rate and channel count), stops it when it does not. Returns
    // StreamError::audioCaptureFailedToStart when the recording cannot start.
    std::error_code apply(const StreamConfiguration& configuration);
    void stop();
    bool isRecording() const { return static_cast<bool>(recorder_); }

private:
    const SystemSoundRecorderFactory factory_;
    const SystemSoundRecorder::Samples deliver_;
    const std::function<void()> failed_;
    std::unique_ptr<SystemSoundRecorder> recorder_;
};

}  // namespace vantorel
