/*
 * Test and source meet in a shared Control: start() registers the source as the running one,
 * deliver() and fail() call that source's callbacks, and stop() unregisters it. One non-recursive
 * mutex in Control guards both sides, so a callback must not call Control or stop() on its own
 * thread, or it deadlocks. The start and stop counts add up over the sources that share the
 * Control.
 */
#include "app/capture/sound/FakeMicrophoneSource.h"

#include "app/capture/CaptureError.h"

namespace vantorel {

void FakeMicrophoneSource::Control::failNextStart(std::string message) {
    std::lock_guard guard(lock_);
    startError_ = std::move(message);
}

// Callbacks run with the lock held so that stop() cannot return while one
// runs, as with the real source.
bool FakeMicrophoneSource::Control::deliver(const PcmBuffer& buffer) {
    std::lock_guard guard(lock_);
    if (running_ == nullptr) return false;
    running_->callbacks_.buffer(buffer);
    return true;
}

bool FakeMicrophoneSource::Control::fail(const std::string& message) {
    std::lock_guard guard(lock_);
    if (running_ == nullptr) return false;
    // running_ stays set after the report, so isRecording() remains true until stop().
    running_->callbacks_.failure(message);
    return true;
}

bool FakeMicrophoneSource::Control::isRecording() const {
    std::lock_guard guard(lock_);
    return running_ != nullptr;
}

int FakeMicrophoneSource::Control::starts() const {
    std::lock_guard guard(lock_);
    return starts_;
}

int FakeMicrophoneSource::Control::stops() const {
    std::lock_guard guard(lock_);
    return stops_;
}

FakeMicrophoneSource::FakeMicrophoneSource(std::shared_ptr<Control> control) : control_(std::move(control)) {}

FakeMicrophoneSource::~FakeMicrophoneSource() { stop(); }

MicrophoneSourceFactory FakeMicrophoneSource::factory(std::shared_ptr<Control> control) {
    return [control = std::move(control)]() -> std::unique_ptr<MicrophoneSource> {
        return std::make_unique<FakeMicrophoneSource>(control);
    };
}

void FakeMicrophoneSource::start(Callbacks callbacks) {
    std::lock_guard guard(control_->lock_);
    if (control_->startError_) {
        std::string message = std::move(*control_->startError_);
        // A moved-from optional still holds a value; without the reset each later start() would
        // throw too.
        control_->startError_.reset();
        throw CaptureError(message);
    }
    callbacks_ = std::move(callbacks);
    started_ = true;
    ++control_->starts_;
    control_->running_ = this;
}

void FakeMicrophoneSource::stop() {
    std::lock_guard guard(control_->lock_);
    if (!started_) return;
    started_ = false;
    ++control_->stops_;
    // Another source may have registered since: if A starts, then B, stopping A leaves B running.
    if (control_->running_ == this) control_->running_ = nullptr;
}

}  // namespace vantorel
