/*
 * Wraps a threaded main loop and one context so that callers can use PulseAudio's asynchronous
 * calls as blocking ones. State and operation callbacks signal the loop, and waitFor() re-tests
 * its condition at each wake-up until that holds or a timer has fired. await() applies the same
 * wait to a single operation. A failed construction and the destructor share release() for
 * teardown.
 */
#include "app/capture/sound/pulse/PulseConnection.h"

#include "app/capture/CaptureError.h"

#include <pulse/error.h>
#include <pulse/rtclock.h>

#include <string>

namespace vantorel {
namespace {

void signalOnStateChange(pa_context*, void* userdata) { static_cast<PulseConnection*>(userdata)->signal(); }

}  // namespace

PulseConnection::Lock::Lock(PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

PulseConnection::PulseConnection(const PulseSettings& settings, const char* threadName) : settings_(settings) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) throw CaptureError("Could not start the PulseAudio client.");
    pa_threaded_mainloop_set_name(loop_, threadName);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Vantorel");
    if (context_ == nullptr) {
        pa_threaded_mainloop_free(loop_);
        throw CaptureError("Could not start the PulseAudio client.");
    }
    pa_context_set_state_callback(context_, signalOnStateChange, this);

    std::string failure;
    if (pa_threaded_mainloop_start(loop_) < 0) {
        failure = "Could not start the PulseAudio client.";
    } else {
        Lock lock(*this);
        const char* server = settings_.server.empty() ? nullptr : settings_.server.c_str();
        if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            failure = "Could not connect to PulseAudio: " + errorText() + ".";
        } else {
            // Waiting for readiness alone would sit out the whole timeout after a refused
            // connection, so a failed or terminated context ends the wait too. The state is then
            // tested again to tell the two apart.
            const bool settled =
                waitFor([this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || isReady(); });
            if (!settled) {
                failure = "Could not connect to PulseAudio: Timeout.";
            } else if (!isReady()) {
                failure = "Could not connect to PulseAudio: " + errorText() + ".";
            }
        }
    }
    if (!failure.empty()) {
        release();
        throw CaptureError(failure);
    }
}

PulseConnection::~PulseConnection() { release(); }

void PulseConnection::release() {
    if (loop_ == nullptr) return;
    {
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    // Stopping joins the loop's thread, which needs the lock to finish, so the lock has to be
    // given up before this call or it would deadlock.
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
    context_ = nullptr;
    loop_ = nullptr;
}

void PulseConnection::signal() { pa_threaded_mainloop_signal(loop_, 0); }

bool PulseConnection::waitFor(const std::function<bool()>& done) {
    struct Deadline {
        PulseConnection* self;
        bool passed = false;
    } deadline{this};
    const auto usec = static_cast<pa_usec_t>(std::chrono::microseconds(settings_.timeout).count());
    // The timer runs on the loop's thread with the lock held, so its callback can set the flag
    // without further synchronisation. It must be freed before returning because it points at
    // `deadline` on this stack frame.
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + usec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
            auto* d = static_cast<Deadline*>(userdata);
            d->passed = true;
            d->self->signal();
        },
        &deadline);
    bool ok = true;
    // The condition is tested before the deadline, so a result that arrives together with the
    // timeout still counts as success. Without a timer nothing would bound the wait, so an unmet
    // condition fails at once.
    while (!done()) {
        if (deadline.passed || timer == nullptr) {
            ok = false;
            break;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return ok;
}

bool PulseConnection::await(pa_operation* operation) {
    if (operation == nullptr) return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* userdata) { static_cast<PulseConnection*>(userdata)->signal(); }, this);
    // A cancelled operation is no longer running either, so true does not prove that a reply came;
    // callers that need one must check their own result.
    const bool finished = waitFor([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
}

std::string PulseConnection::errorText() const { return pa_strerror(pa_context_errno(context_)); }

bool PulseConnection::isReady() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

}  // namespace vantorel
