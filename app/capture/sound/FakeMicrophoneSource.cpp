#include "app/capture/sound/FakeMicrophoneSource.h"

namespace vantorel {

FakeMicrophoneSource::FakeMicrophoneSource(std::shared_ptr<Control> control) : control_(std::move(control)) {}

FakeMicrophoneSource::~FakeMicrophoneSource() { stop(); }

MicrophoneSourceFactory FakeMicrophoneSource::factory(std::shared_ptr<Control> control) {
    return [control = std::move(control)]() -> std::unique_ptr<MicrophoneSource> {
        return std::make_unique<FakeMicrophoneSource>(control);
    };
}

void FakeMicrophoneSource::start(Callbacks callbacks) {
    recording_ = control_->begin({0, std::move(callbacks.buffer), std::move(callbacks.failure)}, [] {});
}

void FakeMicrophoneSource::stop() {
    if (recording_ == 0) return;
    control_->end(recording_);
    recording_ = 0;
}

}  // namespace vantorel
