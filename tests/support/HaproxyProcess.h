// HAProxy (Debian's haproxy) in front of several session-server instances on
// loopback, for the scale-out test and the relay benchmark. `config()` writes
// the same configuration docs/deploy.md gives operators, in plain HTTP: each
// room's WebSockets go to the instance its identifier names ("/ws/<id>-..."),
// everything else to any instance that passes its health check. The process
// runs in the foreground (-db), gets SIGTERM should this process die, and is
// stopped by the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::testing {

class HaproxyProcess {
public:
    struct Instance {
        std::string id;  // the server's --instance
        std::uint16_t port = 0;
    };

    // The haproxy program, or nothing when it is not installed.
    static std::optional<std::string> binary();
    // A free loopback port for the proxy to bind (the instances need it first, for their --origin).
    static std::uint16_t freePort();
    // The configuration for `instances` behind 127.0.0.1:`port`; health checks every `checkMs`.
    static std::string config(std::uint16_t port, const std::vector<Instance>& instances, int checkMs = 1000);

    // Starts haproxy with `configText` and waits until 127.0.0.1:`port` accepts; throws with its log.
    HaproxyProcess(const std::string& configText, std::uint16_t port);
    ~HaproxyProcess();
    HaproxyProcess(const HaproxyProcess&) = delete;
    HaproxyProcess& operator=(const HaproxyProcess&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string log() const;

private:
    void stop();

    std::string dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace vantorel::testing
