// A SystemSoundRecorder for tests: the test keeps the shared Control, makes
// start() fail, delivers chunks and fails a running recording on demand.
#pragma once

#include "app/capture/sound/FakeSoundControl.h"
#include "app/capture/sound/SystemSoundRecorder.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace vantorel {

class FakeSystemSoundRecorder final : public SystemSoundRecorder {
public:
    // Shared by every recorder a factory makes; `deliver` hands a chunk to the running
    // recording (standing in for the audio queue).
    class Control : public FakeSoundControl<AudioSample> {
    public:
        // The rate and channel count of the last start.
        std::pair<int, int> requestedFormat() const {
            std::lock_guard guard(lock_);
            return {sampleRate_, channelCount_};
        }

    private:
        friend class FakeSystemSoundRecorder;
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
    std::uint64_t recording_ = 0;  // 0: not started
};

}  // namespace vantorel
