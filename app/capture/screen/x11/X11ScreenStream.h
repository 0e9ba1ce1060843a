// A ScreenStream of one RandR monitor of an X server. Its sample thread
// (`app.vantorel.capture.samples`) waits for DAMAGE events and ticks at the configuration's
// minimum frame interval; a tick grabs the monitor when it changed (status complete, the first
// grab: started) and otherwise delivers an idle sample without pixels. The monitor list is
// polled, because X servers such as Xvfb send no event when a monitor goes away.
// Operations: call from one thread (the main executor). Outputs and the delegate are called
// on the sample thread; never call stopCapture or destroy the stream from that thread.
#pragma once

#include "app/capture/screen/ScreenStream.h"
#include "app/capture/screen/ShareableContent.h"
#include "app/capture/screen/StreamOutputs.h"
#include "app/capture/screen/SystemSoundCapture.h"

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

class X11ScreenStream final : public ScreenStream {
public:
    static constexpr const char* sampleQueueLabel = "app.vantorel.capture.samples";
    static constexpr std::chrono::milliseconds monitorPollInterval{250};

    // `systemSound` makes the recorder used while the configuration captures audio; without
    // one, capturing audio fails to start.
    X11ScreenStream(std::string displayName, ContentFilter filter, StreamConfiguration configuration,
                    std::shared_ptr<StreamDelegate> delegate, SystemSoundRecorderFactory systemSound = {});
    ~X11ScreenStream() override;

    std::error_code addScreenOutput(std::shared_ptr<ScreenSampleOutput> output) override;
    std::error_code addAudioOutput(std::shared_ptr<AudioSampleOutput> output) override;
    std::error_code removeAudioOutput(const std::shared_ptr<AudioSampleOutput>& output) override;
    void startCapture(StreamCompletion completion) override;
    void stopCapture(StreamCompletion completion) override;
    void updateConfiguration(const StreamConfiguration& configuration, StreamCompletion completion) override;

    // Frames that could not be grabbed because every pooled frame was still held.
    std::uint64_t droppedFrames() const;

private:
    void run(std::stop_token stop, StreamCompletion started);
    void capture(std::stop_token stop, X11ScreenGrabber& grabber);
    void halt();

    const std::string displayName_;
    const ContentFilter filter_;
    const std::shared_ptr<StreamDelegate> delegate_;
    int wakeFd_ = -1;

    StreamOutputs outputs_;  // before systemSound_, whose recorder delivers to it

    mutable std::mutex dataMutex_;  // guards the fields below
    StreamConfiguration configuration_;
    std::uint64_t configurationRevision_ = 0;
    std::uint64_t dropped_ = 0;

    std::atomic<bool> audioFailed_{false};  // a running recording died: the stream stops
    SystemSoundCapture systemSound_;

    std::jthread thread_;  // last: joined before the rest goes away
};

bool isValidConfiguration(const StreamConfiguration& configuration);

}  // namespace vantorel
