// A MicrophoneSource for tests: the test keeps the shared Control, makes
// start() fail, delivers buffers and reports failures on demand.
#pragma once

#include "app/capture/sound/FakeSoundControl.h"
#include "app/capture/sound/MicrophoneSource.h"

#include <cstdint>
#include <memory>

namespace vantorel {

class FakeMicrophoneSource final : public MicrophoneSource {
public:
    // Shared by every source a factory makes; `deliver` hands a buffer to the running source.
    class Control : public FakeSoundControl<PcmBuffer> {
        friend class FakeMicrophoneSource;
    };

    explicit FakeMicrophoneSource(std::shared_ptr<Control> control);
    ~FakeMicrophoneSource() override;

    void start(Callbacks callbacks) override;
    void stop() override;

    static MicrophoneSourceFactory factory(std::shared_ptr<Control> control);

private:
    const std::shared_ptr<Control> control_;
    std::uint64_t recording_ = 0;  // 0: not started
};

}  // namespace vantorel
