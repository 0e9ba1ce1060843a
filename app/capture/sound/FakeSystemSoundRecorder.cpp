/*
 * start() stores the callbacks and registers the recorder in the shared Control, through which the
 * test then drives it until stop() unregisters it. The Control's mutex is held across callbacks
 * and is not recursive, so a callback that calls stop() or a Control method on the same thread
 * deadlocks. Counts and the last format live in the Control and so outlast a single recorder.
 */
#include "app/capture/sound/FakeSystemSoundRecorder.h"

#include "app/capture/CaptureError.h"

namespace vantorel {

void FakeSystemSoundRecorder::Control::failNextStart(std::string message) {
    std::lock_guard guard(lock_);
    startError_ = std::move(message);
}

// Callbacks run with the lock held so that stop() cannot return while one
// runs, as with the real recorder.
bool FakeSystemSoundRecorder::Control::deliver(const AudioSample& sample) {
    std::lock_guard guard(lock_);
    if (running_ == nullptr) return false;
    running_->samples_(sample);
    return true;
}

bool FakeSystemSoundRecorder::Control::fail(const std::string& message) {
    std::lock_guard guard(lock_);
    if (running_ == nullptr) return false;
    running_->failure_(message);
    return true;
}

bool FakeSystemSoundRecorder::Control::isRecording() const {
    std::lock_guard guard(lock_);
    return running_ != nullptr;
}

std::pair<int, int> FakeSystemSoundRecorder::Control::requestedFormat() const {
    std::lock_guard guard(lock_);
    // Both are 0 until a start succeeds; a failed start and stop() leave the previous pair in
    // place.
    return {sampleRate_, channelCount_};
}

int FakeSystemSoundRecorder::Control::starts() const {
    std::lock_guard guard(lock_);
    return starts_;
}

int FakeSystemSoundRecorder::Control::stops() const {
    std::lock_guard guard(lock_);
    return stops_;
}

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
    std::lock_guard guard(control_->lock_);
    // Checked before anything is stored, so a failed start is not counted and leaves the callbacks
    // and format untouched.
    if (control_->startError_) {
        std::string message = std::move(*control_->startError_);
        control_->startError_.reset();
        throw CaptureError(message);
    }
    samples_ = std::move(samples);
    failure_ = std::move(failure);
    started_ = true;
    ++control_->starts_;
    control_->sampleRate_ = sampleRate;
    control_->channelCount_ = channelCount;
    control_->running_ = this;
}

void FakeSystemSoundRecorder::stop() {
    std::lock_guard guard(control_->lock_);
    // Keeps the stop count at one per successful start when the destructor follows an explicit
    // stop().
    if (!started_) return;
    started_ = false;
    ++control_->stops_;
    if (control_->running_ == this) control_->running_ = nullptr;
}

}  // namespace vantorel
