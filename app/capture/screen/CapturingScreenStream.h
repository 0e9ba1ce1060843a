// CapturingScreenStream: what every platform's screen stream shares. It keeps the outputs, the
// system sound it records while its configuration asks for it, the configuration (with a
// revision the capture thread compares), the count of dropped frames, and the one capture
// thread that startCapture starts and a stop joins. A platform stream supplies the thread's
// body (`run`), a way to wake that body when the stream stops (`wake`) and what a failed
// system-sound recording does (`systemSoundFailed`).
// Operations: call from one thread (the main executor), as ScreenStream says. A derived
// stream's destructor calls halt() first, so that its own members outlive the thread.
#pragma once

#include "app/capture/screen/ScreenStream.h"
#include "app/capture/screen/StreamOutputs.h"
#include "app/capture/screen/SystemSoundCapture.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vantorel {

class CapturingScreenStream : public ScreenStream {
public:
    std::error_code addScreenOutput(std::shared_ptr<ScreenSampleOutput> output) final;
    std::error_code addAudioOutput(std::shared_ptr<AudioSampleOutput> output) final;
    std::error_code removeAudioOutput(const std::shared_ptr<AudioSampleOutput>& output) final;
    void startCapture(StreamCompletion completion) final;
    void stopCapture(StreamCompletion completion) final;
    void updateConfiguration(const StreamConfiguration& configuration, StreamCompletion completion) final;

    // Frames that could not be delivered because every pooled frame was still held.
    std::uint64_t droppedFrames() const;

protected:
    // Frames of fewer than `minimumSide` pixels a side are refused as a configuration.
    CapturingScreenStream(StreamConfiguration configuration, std::shared_ptr<StreamStopObserver> delegate,
                          SystemSoundRecorderFactory systemSound, int minimumSide);
    ~CapturingScreenStream() override;

    // The capture thread's body: reports once through `started` whether the stream runs, then
    // captures until `stop` is requested (and woken by wake()) or the stream fails.
    virtual void run(std::stop_token stop, StreamCompletion started) = 0;
    // Called by a stop after the stop was requested: wakes run() out of any wait.
    virtual void wake() = 0;
    // The system-sound recording died (on whatever thread noticed it).
    virtual void systemSoundFailed() = 0;

    // Stops the sound and the capture thread; nothing is reported after it. Idempotent.
    void halt();

    const std::shared_ptr<StreamStopObserver> delegate_;
    StreamOutputs outputs_;  // before systemSound_, whose recorder delivers to it

    mutable std::mutex dataMutex_;  // guards the three fields below and the derived streams' own
    StreamConfiguration configuration_;
    std::uint64_t configurationRevision_ = 0;
    std::uint64_t dropped_ = 0;

    std::atomic<bool> stopping_{false};  // the owner stops the stream: nothing is reported

private:
    bool accepts(const StreamConfiguration& c) const;

    const int minimumSide_;
    SystemSoundCapture systemSound_;
    std::jthread thread_;  // joined by halt(), before a derived stream's members go away
};

}  // namespace vantorel
