// A SystemSoundRecorder for tests: the test keeps the shared Control, makes
// start() fail, delivers chunks and fails a running recording on demand.
#pragma once

#include "app/capture/sound/SystemSoundRecorder.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantorel {

class FakeSystemSoundRecorder final : public SystemSoundRecorder {
public:
    // Shared by every recorder a factory makes. Thread-safe.
    class Control {
    public:
        // The next start() throws CaptureError with this message.
        void failNextStart(std::string message);
        // Delivers a chunk on the calling thread (standing in for the audio
        // queue) to the recording that runs; false when none runs.
        bool deliver(const AudioSample& sample);
        // The running recording dies with `message`; false when none runs.
        bool fail(const std::string& message);

        bool isRecording() const;
        // The rate and channel count of the last start.
        std::pair<int, int> requestedFormat() const;
        int starts() const;
        int stops() const;

    private:
        friend class FakeSystemSoundRecorder;
        mutable std::mutex lock_;
        std::optional<std::string> startError_;
        FakeSystemSoundRecorder* running_ = nullptr;
        int starts_ = 0;
        int stops_ = 0;
        int sampleRate_ = 0;
        int channelCount_ = 0;
    };

    explicit FakeSystemSoundRecorder(std::shared_ptr<Control> control);
    ~FakeSystemSoundRecorder() override;

    void start(int sampleRate, int channelCount, Samples samples, Failure failure) override;
    void stop() override;

    static SystemSoundRecorderFactory factory(std::shared_ptr<Control> control);

private:
    const std::shared_ptr<Control> control_;
    Samples samples_;
    Failure failure_;
    bool started_ = false;
};

}  // namespace vantorel
