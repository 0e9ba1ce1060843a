// XvfbServer: a private X server for tests. Starts `Xvfb -displayfd ... -noreset +extension
// RANDR` (the server picks a free display number itself, so tests running at the same time
// never collide), waits until it accepts connections, and kills it when destroyed.
// Use from one thread.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace vantorel::test {

class XvfbServer {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
        // More server arguments, for example {"-extension", "MIT-SHM"}.
        std::vector<std::string> extraArguments;
    };

    XvfbServer();
    explicit XvfbServer(Options options);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N"
    const std::string& displayName() const { return displayName_; }
    pid_t pid() const { return pid_; }
    // Runs a command line through /bin/sh with DISPLAY set to this server; returns its exit status.
    int run(const std::string& commandLine) const;

private:
    void start(const Options& options);
    pid_t pid_ = -1;
    std::string displayName_;
};

}  // namespace vantorel::test
