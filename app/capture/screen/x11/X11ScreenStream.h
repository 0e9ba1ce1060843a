// A ScreenStream of one RandR monitor of an X server. Its sample thread
// (`app.vantorel.capture.samples`) waits for DAMAGE events and ticks at the configuration's
// minimum frame interval; a tick grabs the monitor when it changed (status complete, the first
// grab: started) and otherwise delivers an idle sample without pixels. The monitor list is
// polled, because X servers such as Xvfb send no event when a monitor goes away.
// Operations: call from one thread (the main executor). Outputs and the delegate are called
// on the sample thread; never call stopCapture or destroy the stream from that thread.
#pragma once

#include "app/capture/screen/CapturingScreenStream.h"
#include "app/capture/screen/ShareableContent.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vantorel {

class X11ScreenGrabber;

class X11ScreenStream final : public CapturingScreenStream {
public:
    static constexpr const char* sampleQueueLabel = "app.vantorel.capture.samples";
    static constexpr std::chrono::milliseconds monitorPollInterval{250};

    // `systemSound` makes the recorder used while the configuration captures audio; without
    // one, capturing audio fails to start.
    X11ScreenStream(std::string displayName, ContentFilter filter, StreamConfiguration configuration,
                    std::shared_ptr<StreamStopObserver> delegate, SystemSoundRecorderFactory systemSound = {});
    ~X11ScreenStream() override;

private:
    void run(std::stop_token stop, StreamCompletion started) override;
    void wake() override;
    void systemSoundFailed() override;
    void capture(std::stop_token stop, X11ScreenGrabber& grabber);

    const std::string displayName_;
    const ContentFilter filter_;
    int wakeFd_ = -1;

    std::atomic<bool> audioFailed_{false};  // a running recording died: the stream stops
};

}  // namespace vantorel
