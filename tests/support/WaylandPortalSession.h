// A private headless Wayland desktop with the screen-cast portal, for tests: its own runtime
// directory and session bus, sway on the headless backend (as an unprivileged user: sway
// refuses root), PipeWire with WirePlumber, xdg-desktop-portal-wlr choosing the one output
// without a dialog (preloaded with the screencopy shim it needs without a GPU), and
// xdg-desktop-portal. Each piece is started once the one before is ready (a socket appears, a
// bus name is owned, the session manager published its settings), each wait bounded.
// Every process it starts is in one process group, stopped on destruction (also when a test
// failed or the constructor threw); the directory is removed.
//
// exportEnvironment() points this process at the desktop (the bus, the runtime directory,
// WAYLAND_DISPLAY): call it before making portal streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantorel::test {

class WaylandPortalSession {
public:
    struct Options {
        int width = 640;
        int height = 480;
        std::string colour = "#ff0000";  // the output's background
        bool pipewire = true;            // false: no PipeWire, no WirePlumber
        // A second sway nested in the headless one, whose output (WL-1, a window of the outer
        // one) is cast: removeOutput() unplugs it. The headless backend cannot remove outputs.
        bool nested = false;
        // Xwayland in the compositor (started by sway for the first X client), for X11 programs
        // run with exec().
        bool xwayland = false;
        // The screen-cast backend's output chooser, which stands for the desktop's sharing dialog:
        // a shell command run when a cast starts, printing the name of the output the person
        // picked (HEADLESS-1), or nothing when they decline. Empty: no chooser, the one output
        // is cast.
        std::string chooser;
    };

    // Throws std::runtime_error, with the logs, when a piece does not come up within 20 s.
    WaylandPortalSession() : WaylandPortalSession(Options{}) {}
    explicit WaylandPortalSession(Options options);
    ~WaylandPortalSession();
    WaylandPortalSession(const WaylandPortalSession&) = delete;
    WaylandPortalSession& operator=(const WaylandPortalSession&) = delete;

    void exportEnvironment() const;
    const std::string& runtimeDirectory() const { return runtime_; }
    const std::string& directory() const { return dir_; }
    // How long the whole desktop took to come up.
    std::chrono::milliseconds startTime() const { return startTime_; }

    // Runs swaymsg against the compositor; returns its exit status.
    int swaymsg(const std::vector<std::string>& arguments) const;
    void setBackground(const std::string& colour) const;
    // An image file the compositor's user can read (for example under directory()), stretched.
    void setBackgroundImage(const std::string& path) const;
    void setMode(int width, int height) const;
    // Closes the nested compositor's output window, as unplugging a monitor would (nested only).
    void removeOutput() const;
    // Runs a shell command line as the compositor's child (swaymsg exec; $DISPLAY is Xwayland's).
    void exec(const std::string& command) const;
    // The processes the rig started, their children, and what exec() ran, while they run.
    std::vector<pid_t> processes() const;
    // Ends the compositor (SIGTERM) and waits until it is gone.
    void stopCompositor();
    // Ends xdg-desktop-portal (SIGTERM) and waits until it is gone.
    void stopPortal();
    // The last lines of every log.
    std::string logs() const;

private:
    struct Child {
        std::string name;
        pid_t pid = -1;
    };
    // `environment` entries replace the rig's own of the same name.
    // `passedFd`, when given, is the child's descriptor 3.
    pid_t spawn(const std::string& name, const std::vector<std::string>& argv,
                const std::vector<std::string>& environment = {}, int passedFd = -1);
    void startSway(const std::string& name, const std::string& config, const std::vector<std::string>& environment,
                   std::chrono::steady_clock::time_point deadline);
    void waitForPath(const std::string& path, std::chrono::steady_clock::time_point deadline, const char* what);
    void waitForBusName(const std::string& name, std::chrono::steady_clock::time_point deadline);
    void waitForSessionManager(std::chrono::steady_clock::time_point deadline);
    void stopChild(const std::string& name);
    void stopAll();
    [[noreturn]] void failed(const std::string& what);
    // Runs a program with its output discarded; its exit status.
    static int runQuietly(std::vector<std::string> args, std::vector<std::string> environment);
    std::vector<std::string> environment() const;

    std::string dir_;
    std::string runtime_;
    std::string waylandDisplay_;
    std::string swaySocket_;
    std::string outerSwaySocket_;
    std::string output_ = "HEADLESS-1";
    std::string busAddress_;
    pid_t group_ = 0;
    std::vector<Child> children_;
    std::chrono::milliseconds startTime_{0};
};

}  // namespace vantorel::test
