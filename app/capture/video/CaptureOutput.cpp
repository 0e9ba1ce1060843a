#include "app/capture/video/CaptureOutput.h"

#include "app/capture/screen/StreamError.h"
#include "core/async/ThreadName.h"
#include "core/models/RateController.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <system_error>

namespace vantorel {

namespace asio = boost::asio;

std::shared_ptr<CaptureOutput> CaptureOutput::create(asio::any_io_executor mainExecutor, VideoHandler video,
                                                     AudioStreamFailureHandler audioStreamFailure,
                                                     FailureHandler failure, Settings settings) {
    // Objects are made here because weak_from_this() and shared_from_this() work only once a
    // shared_ptr owns the object.
    return std::make_shared<CaptureOutput>(Private{}, std::move(mainExecutor), std::move(video),
                                           std::move(audioStreamFailure), std::move(failure), std::move(settings));
}

std::shared_ptr<CaptureOutput> CaptureOutput::create(asio::any_io_executor mainExecutor, VideoHandler video,
                                                     AudioStreamFailureHandler audioStreamFailure,
                                                     FailureHandler failure) {
    return create(std::move(mainExecutor), std::move(video), std::move(audioStreamFailure), std::move(failure),
                  Settings{});
}

CaptureOutput::CaptureOutput(Private, asio::any_io_executor mainExecutor, VideoHandler video,
                             AudioStreamFailureHandler audioStreamFailure, FailureHandler failure, Settings settings)
    : main_(std::move(mainExecutor)),
      submitVideo_(std::move(video)),
      audioStreamFailure_(std::move(audioStreamFailure)),
      failure_(std::move(failure)),
      settings_(std::move(settings)),
      screen_(std::make_unique<ScreenVideo>(settings_.video)),
      interval_(settings_.tickInterval),
      videoTimer_([this](std::stop_token stop) { run(stop); }) {}

CaptureOutput::~CaptureOutput() {
    videoTimer_.request_stop();
    if (videoTimer_.joinable()) videoTimer_.join();
}

bool CaptureOutput::isActive() const {
    std::lock_guard guard(lock_);
    return active_;
}

void CaptureOutput::teardown() {
    videoTimer_.request_stop();
    {
        std::lock_guard guard(lock_);
        active_ = false;
        latestVideo_.reset();
    }
    // Emitted after lock_ is released, because the hand-off's completion handler takes that mutex
    // itself.
    handOffSignal_.emit(asio::cancellation_type::terminal);
}

void CaptureOutput::receiveScreenSample(const ScreenSample& sample) {
    if (settings_.sampled) settings_.sampled(sample);
    std::unique_lock guard(lock_);
    if (!active_ || !sample.status) return;
    switch (*sample.status) {
    case FrameStatus::started:
        clearVideo_ = true;
        latestVideo_ = sample.frame;
        break;
    case FrameStatus::complete:
        latestVideo_ = sample.frame;
        break;
    case FrameStatus::idle:
        return;
    }
    guard.unlock();
    {
        std::lock_guard wake(timerMutex_);
        frameArrived_ = true;
    }
    timerWake_.notify_one();
}

void CaptureOutput::didStopWithError(std::error_code error) {
    {
        std::lock_guard guard(lock_);
        if (!active_) return;
        if (!failuresEnabled_) {
            // A further stop before enableFailures() overwrites this one, so the latest error is
            // routed. active_ stays true meanwhile and frames keep flowing.
            pendingFailure_ = error;
            return;
        }
        // Cleared under the same lock as the check above, so of two concurrent stop errors only
        // one is routed.
        active_ = false;
    }
    route(error);
}

void CaptureOutput::enableFailures() {
    std::error_code pending;
    {
        std::lock_guard guard(lock_);
        failuresEnabled_ = true;
        pending = std::exchange(pendingFailure_, {});
        if (pending) {
            // The stop is acted on now, exactly as if it had come after the start.
            if (!active_) return;
            active_ = false;
        }
    }
    if (pending) route(pending);
}

// Called without lock_ held, so a handler may call back into this object. System audio errors go
// out as message text, others as a std::system_error; an empty handler drops the error.
void CaptureOutput::route(std::error_code error) {
    if (isSystemAudioError(error)) {
        if (audioStreamFailure_) audioStreamFailure_(error.message());
    } else if (failure_) {
        failure_(std::make_exception_ptr(std::system_error(error)));
    }
}

void CaptureOutput::run(std::stop_token stop) {
    setCurrentThreadName(videoQueueLabel);
    using Clock = std::chrono::steady_clock;
    // A frame is encoded as soon as it arrives, so that it does not wait for a tick whose phase
    // the screen stream's own 30 Hz grabs know nothing about (measured: a frame then waited
    // 32 ms for the tick, nearly a whole interval, on every start). Ticks still come one
    // interval after the last one while nothing arrives (the encoder's key frame rule needs
    // them). Encodes of new frames keep to the frame interval on average, with half an
    // interval of slack for a frame a little early: a stream delivering faster than the frame
    // rate (the portal's can) cannot make the encoder run faster.
    auto next = Clock::now();
    // The first frame may go at once; each encode then moves the gate on by an interval.
    auto earliest = next - interval_;
    while (!stop.stop_requested()) {
        {
            std::unique_lock guard(timerMutex_);
            timerWake_.wait_until(guard, stop, earliest, [] { return false; });
            if (stop.stop_requested()) break;
            timerWake_.wait_until(guard, stop, next, [this] { return frameArrived_; });
            if (stop.stop_requested()) break;
            frameArrived_ = false;
        }
        const auto began = Clock::now();
        // Only the encode of a new frame holds the next frame back: after a tick that found
        // nothing to do (measured: 7.0 ms median wait at rest when idle ticks counted), or that
        // encoded the still picture again, a frame may go at once.
        if (tick()) earliest = std::max(earliest + interval_, began + interval_ / 2);
        next = began + settings_.tickInterval;
    }
}

bool CaptureOutput::tick() {
    FramePtr frame;
    bool clear = false;
    {
        std::lock_guard guard(lock_);
        if (!active_ || videoBusy_) return false;
        frame = std::move(latestVideo_);
        latestVideo_.reset();
        clear = std::exchange(clearVideo_, false);
    }
    if (clear) screen_ = std::make_unique<ScreenVideo>(settings_.video);
    if (frame) screen_->setImage(std::move(frame));
    if (!steer()) return false;

    const ContinuousClock::time_point instant = ContinuousClock::now();
    const double mediaTime = std::chrono::duration<double>(instant.time_since_epoch()).count();
    std::optional<Bytes> bytes;
    try {
        bytes = screen_->frame(mediaTime);
    } catch (...) {
        videoTimer_.request_stop();
        {
            std::lock_guard guard(lock_);
            active_ = false;
            latestVideo_.reset();
        }
        if (failure_) failure_(std::current_exception());
        return false;
    }
    if (!bytes) return false;
    const bool fresh = !screen_->refined();
    if (settings_.encoded) settings_.encoded(screen_->lastTimings(), bytes->size());
    if (settings_.inspected) settings_.inspected(*screen_->image(), *bytes);
    if (settings_.directVideo) {
        {
            std::lock_guard guard(lock_);
            if (!active_) return fresh;
        }
        settings_.directVideo(std::move(*bytes), instant);
        return fresh;
    }
    {
        std::lock_guard guard(lock_);
        if (!active_) return fresh;
        videoBusy_ = true;
    }
    // The last owner may be letting go right now (its destructor waits for this tick): then
    // there is nobody to hand the frame to. A reference taken here is never the last one
    // released on this thread: it travels to the main executor with the frame.
    auto self = weak_from_this().lock();
    if (!self) return fresh;
    asio::post(main_, [self = std::move(self), bytes = std::move(*bytes), instant]() mutable {
        self->handOff(std::move(bytes), instant);
    });
    return fresh;
}

bool CaptureOutput::steer() {
    const auto& steering = settings_.steering;
    if (!steering) return true;
    if (steering->takeKeyFrameRequest()) screen_->requestKeyFrame();
    const VideoSteering::Target target = steering->target();
    if (!target.engaged) {
        screen_->steer({});
        interval_ = settings_.tickInterval;
        return true;
    }
    const FramePtr& image = screen_->image();
    if (!image) return true;
    const RateController::Shape shape = RateController::shape(target.bitRate, image->width(), image->height());
    screen_->steer({true, target.bitRate, 1.0 / shape.frameInterval, shape.scale});
    steering->setFrameInterval(shape.frameInterval);
    interval_ = std::max(settings_.tickInterval,
                         std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::duration<double>(shape.frameInterval)));
    // A unit still waits behind the one being sent: the path cannot take another now. The
    // picture stays with the encoder and goes at a later tick (or with the next frame).
    return steering->backlog() < 1;
}

void CaptureOutput::handOff(Bytes bytes, ContinuousClock::time_point instant) {
    // Held by the coroutine and its completion handler, so the object outlives the whole hand-off.
    auto self = shared_from_this();
    asio::co_spawn(
        main_,
        [self, bytes = std::move(bytes), instant]() mutable -> asio::awaitable<void> {
            if (self->submitVideo_) co_await self->submitVideo_(std::move(bytes), instant);
        },
        asio::bind_cancellation_slot(handOffSignal_.slot(), [self](std::exception_ptr) {
            // Whether it finished, failed or was cancelled, the next frame may go.
            std::lock_guard guard(self->lock_);
            self->videoBusy_ = false;
        }));
}

}  // namespace vantorel
