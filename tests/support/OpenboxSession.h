// OpenboxSession: a private Xvfb with openbox managing its windows, so that window-manager
// hints (always on top, all desktops, skip taskbar, work area) are really honoured. openbox
// runs with a configuration of our own that binds no keys, so every global key combination is
// free for the test to grab or to hold with another client. Use from one thread.
#pragma once

#include "tests/support/XvfbServer.h"

#include <sys/types.h>
#include <filesystem>
#include <string>

namespace vantorel::test {

class OpenboxSession {
public:
    struct Options {
        XvfbServer::Options screen;
        /// openbox's <margins>: space kept free at the screen's edges, reported as the work area.
        int marginTop = 0;
        int marginBottom = 0;
        int marginLeft = 0;
        int marginRight = 0;
        /// Desktops openbox offers.
        int desktops = 2;
    };

    OpenboxSession();
    explicit OpenboxSession(Options options);
    ~OpenboxSession();
    OpenboxSession(const OpenboxSession&) = delete;
    OpenboxSession& operator=(const OpenboxSession&) = delete;

    const XvfbServer& server() const { return server_; }
    const std::string& displayName() const { return server_.displayName(); }
    int run(const std::string& commandLine) const { return server_.run(commandLine); }
    /// Whether openbox still runs, and the end of what it printed: for a test that failed
    /// waiting on the window manager.
    std::string report();

private:
    XvfbServer server_;
    std::filesystem::path directory_;
    pid_t pid_ = -1;
};

}  // namespace vantorel::test
