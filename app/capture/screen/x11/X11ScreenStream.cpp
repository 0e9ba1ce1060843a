#include "app/capture/screen/x11/X11ScreenStream.h"

#include "app/capture/screen/StreamError.h"
#include "app/capture/screen/x11/X11ScreenGrabber.h"
#include "core/async/ThreadName.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

namespace vantorel {

X11ScreenStream::X11ScreenStream(std::string displayName, ContentFilter filter, StreamConfiguration configuration,
                                 std::shared_ptr<StreamStopObserver> delegate, SystemSoundRecorderFactory systemSound)
    : CapturingScreenStream(configuration, std::move(delegate), std::move(systemSound), 1),
      displayName_(std::move(displayName)),
      filter_(std::move(filter)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

X11ScreenStream::~X11ScreenStream() {
    // The thread must be joined before the descriptor is closed, because it polls that descriptor
    // until it ends.
    halt();
    if (wakeFd_ >= 0) close(wakeFd_);
}

void X11ScreenStream::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wakeFd_, &one, sizeof one);
}

void X11ScreenStream::systemSoundFailed() {
    // Wake the sample thread, which stops the stream with the audio error.
    audioFailed_ = true;
    wake();
}

void X11ScreenStream::run(std::stop_token stop, StreamCompletion started) {
    setCurrentThreadName(sampleQueueLabel);
    StreamConfiguration configuration;
    {
        std::lock_guard lock(dataMutex_);
        configuration = configuration_;
    }
    X11ScreenGrabber grabber(displayName_, filter_);
    if (auto error = grabber.open(configuration)) {
        started(error);
        return;
    }
    started({});
    capture(stop, grabber);
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `deadline`, returning early when the X connection has data or the stream is told
// to stop.
void waitUntil(Clock::time_point deadline, int xfd, int wakeFd) {
    auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
    // tv_nsec must stay below one second, so 1.5 s becomes 1 s and 500,000,000 ns.
    timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // The result is not needed: after a timeout, an event or a signal, the caller's loop checks
    // the clock and the stop token again.
    ppoll(fds, 2, &timeout, nullptr);
}

}  // namespace

void X11ScreenStream::capture(std::stop_token stop, X11ScreenGrabber& grabber) {
    std::uint64_t appliedRevision = 0;
    std::chrono::nanoseconds interval;
    {
        std::lock_guard lock(dataMutex_);
        appliedRevision = configurationRevision_;
        interval = configuration_.minimumFrameInterval;
    }
    bool first = true;
    bool pending = false;  // a change seen but not yet grabbed (no free frame)
    auto nextTick = Clock::now();
    auto lastTick = nextTick - interval;
    auto lastLook = lastTick;  // the last grab or tick brought forward
    auto nextMonitorPoll = nextTick + monitorPollInterval;

    auto fail = [&](std::error_code error) {
        if (!stop.stop_requested()) delegate_->didStopWithError(error);
    };

    while (!stop.stop_requested()) {
        // Sleep until the tick, reading events as they come so the connection never backs up.
        // Reported damage brings the tick forward to one interval after the last grab (or the
        // last tick brought forward, for damage outside the monitor): a change is grabbed as it
        // comes instead of waiting for a tick whose phase knows nothing of it (measured: 17 ms
        // median, up to 32 ms, from a change to its grab), and grabs stay at most one an interval.
        auto due = nextTick;
        while (!stop.stop_requested()) {
            due = grabber.damageReported() ? std::min(nextTick, lastLook + interval) : nextTick;
            if (Clock::now() >= due) break;
            waitUntil(due, grabber.fileDescriptor(), wakeFd_);
            if (auto error = grabber.drainEvents()) return fail(error);
        }
        if (stop.stop_requested()) break;
        if (audioFailed_) return fail(make_error_code(StreamError::audioCaptureFailed));
        auto now = Clock::now();
        // Counted from when the tick was due, so that waking late does not slow the rate; no
        // bursts after a stall.
        if (due < nextTick) lastLook = now;
        lastTick = now - due < interval ? due : now;
        nextTick = lastTick + interval;

        std::optional<StreamConfiguration> updated;
        {
            std::lock_guard lock(dataMutex_);
            if (configurationRevision_ != appliedRevision) {
                appliedRevision = configurationRevision_;
                updated = configuration_;
            }
        }
        if (updated) {
            // Reconfiguring touches only the grabber, which lives on this thread.
            interval = updated->minimumFrameInterval;
            grabber.configure(*updated);
            pending = true;
        }

        if (auto error = grabber.drainEvents()) return fail(error);
        if (now >= nextMonitorPoll) {
            nextMonitorPoll = now + monitorPollInterval;
            if (auto error = grabber.checkMonitor()) return fail(error);
        }
        bool changed = false;
        if (auto error = grabber.collectChanges(changed)) return fail(error);
        pending = pending || changed || first;

        ScreenSample sample;
        if (pending) {
            FramePtr frame = grabber.pool().acquire();
            if (!frame) {
                std::lock_guard lock(dataMutex_);
                ++dropped_;
                continue;
            }
            auto began = Clock::now();
            lastLook = began;
            if (auto error = grabber.grab(frame)) return fail(error);
            sample.grabDuration = Clock::now() - began;
            sample.status = first ? FrameStatus::started : FrameStatus::complete;
            sample.frame = std::move(frame);
            first = false;
            pending = false;
        } else {
            sample.status = FrameStatus::idle;
        }
        outputs_.deliver(sample);
    }
}

}  // namespace vantorel
