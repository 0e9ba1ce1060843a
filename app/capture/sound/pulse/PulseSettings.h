// Where and how long to reach the PulseAudio server (PipeWire desktops answer
// the same protocol).
#pragma once

#include <chrono>
#include <string>

namespace vantorel {

struct PulseSettings {
    // "unix:/run/user/1000/pulse/native"; empty: libpulse's default lookup
    // ($PULSE_SERVER, $XDG_RUNTIME_DIR/pulse/native, ...).
    std::string server;
    // Bound on connecting, on each query and on a stream becoming ready.
    std::chrono::milliseconds timeout{5000};
};

}  // namespace vantorel
