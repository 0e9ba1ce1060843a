/*
 * Checks each configuration before use and carries it from the owner's calls to the capture
 * thread. Starting copies the stored configuration, applies its sound setting and launches the
 * thread, which takes over the completion; refusals are answered directly on the caller. Updates
 * replace the configuration under dataMutex_ and raise its revision. Stopping ends the sound first
 * and then joins the thread, so the completion of a stop runs after the thread has finished.
 */
#include "app/capture/screen/CapturingScreenStream.h"

#include "app/capture/screen/StreamError.h"

namespace vantorel {

CapturingScreenStream::CapturingScreenStream(StreamConfiguration configuration,
                                             std::shared_ptr<StreamStopObserver> delegate,
                                             SystemSoundRecorderFactory systemSound, int minimumSide)
    : delegate_(std::move(delegate)),
      configuration_(configuration),
      minimumSide_(minimumSide),
      systemSound_(
          std::move(systemSound), [this](const AudioSample& sample) { outputs_.deliverAudio(sample); },
          [this] { systemSoundFailed(); }) {}

CapturingScreenStream::~CapturingScreenStream() = default;

// Limits are inclusive: with a minimum side of 16, 16 × 16384 passes and 15 × 1080 is refused. A
// frame interval of zero is allowed.
bool CapturingScreenStream::accepts(const StreamConfiguration& c) const {
    return c.width >= minimumSide_ && c.height >= minimumSide_ && c.width <= 16384 && c.height <= 16384 &&
           c.minimumFrameInterval.count() >= 0 && c.queueDepth >= 1 && c.queueDepth <= 8;
}

std::error_code CapturingScreenStream::addScreenOutput(std::shared_ptr<ScreenSampleOutput> output) {
    return outputs_.addScreenOutput(std::move(output));
}

std::error_code CapturingScreenStream::addAudioOutput(std::shared_ptr<AudioSampleOutput> output) {
    return outputs_.addAudioOutput(std::move(output));
}

std::error_code CapturingScreenStream::removeAudioOutput(const std::shared_ptr<AudioSampleOutput>& output) {
    return outputs_.removeAudioOutput(output);
}

std::uint64_t CapturingScreenStream::droppedFrames() const {
    std::lock_guard lock(dataMutex_);
    return dropped_;
}

void CapturingScreenStream::startCapture(StreamCompletion completion) {
    // A thread whose body has returned stays joinable until it is joined, so a stream that failed
    // by itself still answers alreadyRunning until it is stopped.
    if (thread_.joinable()) return completion(make_error_code(StreamError::alreadyRunning));
    StreamConfiguration configuration;
    {
        std::lock_guard lock(dataMutex_);
        if (!accepts(configuration_)) return completion(make_error_code(StreamError::invalidConfiguration));
        configuration = configuration_;
    }
    if (auto error = systemSound_.apply(configuration)) return completion(error);
    // Reset before the thread exists, so run() cannot see the mark left by an earlier stop.
    stopping_ = false;
    thread_ = std::jthread(
        [this, completion = std::move(completion)](std::stop_token stop) mutable { run(stop, std::move(completion)); });
}

void CapturingScreenStream::halt() {
    stopping_ = true;
    systemSound_.stop();
    if (!thread_.joinable()) return;
    // The stop is requested before the wake; the other way round, run() could wake, see no request
    // and go back to waiting. The join means halt() must not be called from the capture thread.
    thread_.request_stop();
    wake();
    thread_.join();
}

void CapturingScreenStream::stopCapture(StreamCompletion completion) {
    if (!thread_.joinable()) return completion(make_error_code(StreamError::notRunning));
    halt();
    completion({});
}

void CapturingScreenStream::updateConfiguration(const StreamConfiguration& configuration,
                                                StreamCompletion completion) {
    if (!accepts(configuration)) return completion(make_error_code(StreamError::invalidConfiguration));
    // A stopped stream applies the sound setting when it starts.
    if (thread_.joinable()) {
        // Sound comes first, so when it fails the old configuration and revision stay in force.
        if (auto error = systemSound_.apply(configuration)) return completion(error);
    }
    {
        std::lock_guard lock(dataMutex_);
        configuration_ = configuration;
        ++configurationRevision_;
    }
    completion({});
}

}  // namespace vantorel
