// The vantorel-server executable run as a child process on a loopback port the
// system picks, in development mode with a private database, for benchmarks and
// soaks that measure the server apart from their own process. Reads the
// process's CPU time, descriptors, threads and resident memory from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::server::testing {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts `binary` with the web files of `webRoot` and `extraArguments`
    // and waits for the address line; throws when it does not come.
    void start(const std::string& binary, const std::string& webRoot, const std::vector<std::string>& extraArguments);
    // SIGTERM and wait; idempotent.
    void stop();
    // The server's standard error goes to this file (before start(); else nowhere).
    void logTo(std::string path) { logFile_ = std::move(path); }
    // Sends `signal` without waiting.
    void signal(int signal) const;
    // Waits for the process to end, at most `timeout` (then kills it); its exit
    // status, or -1 when it had to be killed.
    int waitExit(std::chrono::milliseconds timeout);

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    // The metrics listener's port when started with --metrics-listen, else 0.
    std::uint16_t metricsPort() const { return metricsPort_; }

    double cpuSeconds() const;
    std::size_t openDescriptors() const;
    std::size_t threads() const;
    std::size_t residentBytes() const;

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t metricsPort_ = 0;
    std::string dir_;
    std::string logFile_;
};

// The same figures for any process (this one: "self").
double cpuSecondsOf(const std::string& pid);
std::size_t openDescriptors(const std::string& pid);
std::size_t threadCount(const std::string& pid);
std::size_t residentBytes(const std::string& pid);

}  // namespace vantorel::server::testing
