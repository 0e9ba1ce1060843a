#include "app/capture/sound/FakeSystemSoundRecorder.h"

namespace vantorel {

FakeSystemSoundRecorder::FakeSystemSoundRecorder(std::shared_ptr<Control> control) : control_(std::move(control)) {}

// Unregisters the recorder before its memory goes, so running_ is not left pointing at a destroyed
// object.
FakeSystemSoundRecorder::~FakeSystemSoundRecorder() { stop(); }

SystemSoundRecorderFactory FakeSystemSoundRecorder::factory(std::shared_ptr<Control> control) {
    return [control = std::move(control)]() -> std::unique_ptr<SystemSoundRecorder> {
        // Copies the captured pointer instead of moving it, so the factory can be called again and
        // its recorders share one Control.
        return std::make_unique<FakeSystemSoundRecorder>(control);
    };
}

void FakeSystemSoundRecorder::start(int sampleRate, int channelCount, Samples samples, Failure failure) {
    Control& control = *control_;
    recording_ = control.begin({0, std::move(samples), std::move(failure)}, [&] {
        control.sampleRate_ = sampleRate;
        control.channelCount_ = channelCount;
    });
}

void FakeSystemSoundRecorder::stop() {
    if (recording_ == 0) return;
    control_->end(recording_);
    recording_ = 0;
}

}  // namespace vantorel
