// A MicrophoneSource for tests: the test keeps the shared Control, makes
// start() fail, delivers buffers and reports failures on demand.
#pragma once

#include "app/capture/sound/MicrophoneSource.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantorel {

class FakeMicrophoneSource final : public MicrophoneSource {
public:
    // Shared by every source a factory makes. Thread-safe.
    class Control {
    public:
        // The next start() throws CaptureError with this message.
        void failNextStart(std::string message);
        // Delivers a buffer on the calling thread (standing in for the source's
        // thread) to the source that runs; false when none runs.
        bool deliver(const PcmBuffer& buffer);
        // The running source reports `message`; false when none runs.
        bool fail(const std::string& message);

        bool isRecording() const;
        int starts() const;
        int stops() const;

    private:
        friend class FakeMicrophoneSource;
        mutable std::mutex lock_;
        std::optional<std::string> startError_;
        FakeMicrophoneSource* running_ = nullptr;
        int starts_ = 0;
        int stops_ = 0;
    };

    explicit FakeMicrophoneSource(std::shared_ptr<Control> control);
    ~FakeMicrophoneSource() override;

    void start(Callbacks callbacks) override;
    void stop() override;

    static MicrophoneSourceFactory factory(std::shared_ptr<Control> control);

private:
    const std::shared_ptr<Control> control_;
    Callbacks callbacks_;
    bool started_ = false;
};

}  // namespace vantorel
