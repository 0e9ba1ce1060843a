// ScreenCapturePlatform for an X server: the displays are the RandR monitors of the default
// screen; the own application is always listed (X11 has no list of applications), and its
// windows are the top-level windows whose _NET_WM_PID is this process.
// Call from one thread; shareableContent completes on the calling thread before it returns
// (a few round trips to the server).
#pragma once

#include "app/capture/screen/ScreenCapturePlatform.h"
#include "app/capture/sound/SystemSoundRecorder.h"

#include <string>

namespace vantorel {

class X11ScreenCapture final : public ScreenCapturePlatform {
public:
    // `displayName` as for XOpenDisplay; empty uses $DISPLAY. `systemSound` makes the streams'
    // system-sound recorders (PulseSystemSoundRecorder::factory() in the app); empty: a stream
    // that is asked to capture sound fails with StreamError::audioCaptureFailedToStart.
    explicit X11ScreenCapture(std::string displayName = {}, SystemSoundRecorderFactory systemSound = {});

    void shareableContent(ContentCompletion completion) override;
    std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                             std::shared_ptr<StreamStopObserver> delegate) override;

private:
    std::string displayName_;
    SystemSoundRecorderFactory systemSound_;
};

}  // namespace vantorel
