// A private PulseAudio server for tests: started in its own temporary runtime
// directory (so parallel test runs never meet), with a sink "test_sink" (the
// default output; its monitor is the system sound) and a microphone "test_mic"
// fed by playing into "mic_feed". Killed and removed on destruction.
#pragma once

#include "app/capture/sound/pulse/PulseSettings.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantorel::test {

class PulseServer {
public:
    // Starts the server and waits until it answers; throws std::runtime_error
    // (with the server's log) when it does not within 15 s.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // "unix:<runtime dir>/pulse/native"
    const std::string& address() const { return address_; }
    PulseSettings settings() const;

    // Runs pactl against this server; returns its exit status.
    int pactl(const std::vector<std::string>& arguments) const;
    // Ends the server at once (SIGKILL) and reaps it.
    void kill();
    std::string log() const;

private:
    pid_t spawn(const std::vector<std::string>& argv, bool quiet) const;

    std::string dir_;
    std::string address_;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
};

}  // namespace vantorel::test
