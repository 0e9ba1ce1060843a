#include "app/capture/sound/MicrophoneCapture.h"

#include <exception>
#include <new>

namespace vantorel {

MicrophoneCapture::MicrophoneCapture(std::unique_ptr<MicrophoneSource> source, Emit emit, Failure failure)
    : source_(std::move(source)),
      emit_(std::move(emit)),
      failure_(std::move(failure)),
      sink_([this](Bytes packet) { emit_(std::move(packet), workingAt_); }) {}

MicrophoneCapture::~MicrophoneCapture() { stop(); }

void MicrophoneCapture::start() {
    // Must exist before the source starts, because receive() may wake it as soon as recording
    // begins.
    queue_ = std::make_unique<AudioQueueThread>("app.vantorel.microphone", [this] { encodeWaiting(); });
    MicrophoneSource::Callbacks callbacks;
    callbacks.buffer = [this](const PcmBuffer& buffer) { receive(buffer); };
    callbacks.failure = [this](const std::string& message) { reportOnce(message); };
    try {
        source_->start(std::move(callbacks));
    } catch (...) {
        stop();
        throw;
    }
}

void MicrophoneCapture::stop() {
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
    }
    // The source goes first: once its stop() returns no receive() runs, so nothing can wake the
    // queue after the reset destroys it.
    source_->stop();
    queue_.reset();
}

std::uint64_t MicrophoneCapture::droppedBuffers() const {
    std::lock_guard guard(lock_);
    return dropped_;
}

std::uint64_t MicrophoneCapture::droppedFrames() const {
    std::lock_guard guard(lock_);
    return droppedFrames_;
}

std::uint64_t MicrophoneCapture::joinedBuffers() const {
    std::lock_guard guard(lock_);
    return joined_;
}

std::uint64_t MicrophoneCapture::receivedBuffers() const {
    std::lock_guard guard(lock_);
    return received_;
}

void MicrophoneCapture::reportOnce(const std::string& message) {
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        stopped_ = true;
    }
    // Called after the lock is released, so the handler can read the drop counters without
    // deadlocking.
    if (failure_) failure_(message);
}

void MicrophoneCapture::receive(const PcmBuffer& buffer) {
    const ContinuousClock::time_point capturedAt = ContinuousClock::now();
    const std::size_t frameBytes = buffer.format.bytesPerFrame();
    const std::size_t bytes = std::min(std::size_t{buffer.frameLength} * frameBytes, buffer.data.size());
    const auto frames = static_cast<std::uint32_t>(frameBytes > 0 ? bytes / frameBytes : 0);
    bool copied = false;
    {
        std::lock_guard guard(lock_);
        if (stopped_) return;
        ++received_;
        if (waitingFrames_ > 0 || encoding_) ++joined_;
        if (buffer.frameLength <= maxBufferFrames) {
            const std::uint64_t limit = std::uint64_t{buffer.format.sampleRate} * maxWaiting.count() / 1000;
            if (waitingFrames_ > 0 && (waitingFormat_ != buffer.format || waitingFrames_ + frames > limit)) {
                ++dropped_;
                droppedFrames_ += frames;
                return;
            }
            try {
                if (waitingFrames_ == 0) {
                    waiting_.clear();
                    waitingFormat_ = buffer.format;
                    waitingAt_ = capturedAt;
                }
                waiting_.insert(waiting_.end(), buffer.data.begin(),
                                buffer.data.begin() + static_cast<std::ptrdiff_t>(bytes));
                waitingFrames_ += frames;
                copied = true;
            } catch (const std::bad_alloc&) {}
        }
    }
    if (!copied) {
        reportOnce("Could not allocate a microphone buffer.");
        return;
    }
    queue_->wake();
}

void MicrophoneCapture::encodeWaiting() {
    PcmFormat format;
    std::uint32_t frames;
    bool stopped;
    {
        std::lock_guard guard(lock_);
        if (waitingFrames_ == 0) return;
        std::swap(waiting_, working_);  // both keep their storage
        format = waitingFormat_;
        frames = waitingFrames_;
        workingAt_ = waitingAt_;
        waitingFrames_ = 0;
        stopped = stopped_;
        encoding_ = !stopped;
    }
    if (stopped) return;
    try {
        encoder_.encode(PcmBuffer{format, working_, frames}, 1, sink_);
    } catch (const std::exception& e) {
        reportOnce(e.what());
    }
    std::lock_guard guard(lock_);
    encoding_ = false;
}

}  // namespace vantorel
