// One connection to the PulseAudio server, with its own threaded main loop.
// Internal to the pulse layer: the recorders build on it.
//
// Construction connects (never autospawning a server) and throws CaptureError
// on failure; destruction disconnects and joins the loop's thread, after which
// no callback of this connection runs. Everything touching the context or its
// streams must hold Lock, except PulseAudio callbacks, which run on the loop's
// thread with the lock already held. Never destroy it from that thread.
#pragma once

#include "app/capture/sound/pulse/PulseSettings.h"

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <functional>
#include <string>

namespace vantorel {

class PulseConnection {
public:
    // `threadName`: the loop thread's name (at most 15 characters are kept).
    PulseConnection(const PulseSettings& settings, const char* threadName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_; }
    const PulseSettings& settings() const { return settings_; }

    // With Lock held: sleeps until `done()` holds, re-checking whenever a
    // callback calls signal(); false when the settings' timeout passed first.
    bool waitFor(const std::function<bool()>& done);
    // With Lock held: waits for `operation` to finish (or be cancelled by a
    // dying context) and releases it; false on timeout (it is then cancelled).
    bool await(pa_operation* operation);
    // From PulseAudio callbacks: wakes waitFor().
    void signal();

    // The context's last error as text ("Connection refused").
    std::string errorText() const;
    bool isReady() const;

private:
    void release();

    const PulseSettings settings_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace vantorel
