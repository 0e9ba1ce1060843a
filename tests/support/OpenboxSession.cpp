/*
 * Starts openbox on the private X server in server_, waits until it handles windows, and ends it
 * again together with its temporary directory. Startup has two stages under one deadline:
 * managerRunning() polls for the announcement on the root window, then waitUntilManaging() tests
 * with a window of its own. A positive pid_ stands for a child not yet reaped; report() may reap
 * it and set pid_ to -1, after which the destructor sends no signal. server_ is constructed before
 * openbox starts and destroyed after the destructor body has ended it, so the display outlives its
 * window manager.
 */
#include "tests/support/OpenboxSession.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace vantorel::test {

namespace {

// The inserted values are all integers, so nothing needs XML escaping. With two desktops the
// element reads <number>2</number>.
std::string configuration(const OpenboxSession::Options& options) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
           "  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>\n"
           "  <placement><policy>Smart</policy></placement>\n"
           "  <desktops><number>" +
           std::to_string(options.desktops) +
           "</number></desktops>\n"
           "  <margins><top>" +
           std::to_string(options.marginTop) + "</top><bottom>" + std::to_string(options.marginBottom) +
           "</bottom><left>" + std::to_string(options.marginLeft) + "</left><right>" +
           std::to_string(options.marginRight) +
           "</right></margins>\n"
           "  <keyboard></keyboard>\n"
           "  <mouse><dragThreshold>1</dragThreshold>\n"
           "    <context name=\"Frame\"><mousebind button=\"Left\" action=\"Press\"><action "
           "name=\"Focus\"/><action name=\"Raise\"/></mousebind></context>\n"
           "    <context name=\"Client\"><mousebind button=\"Left\" action=\"Press\"><action "
           "name=\"Focus\"/><action name=\"Raise\"/></mousebind></context>\n"
           "  </mouse>\n"
           "</openbox_config>\n";
}

// The window manager announces itself with _NET_SUPPORTING_WM_CHECK on the root window.
bool managerRunning(const std::string& display) {
    // xcb_connect() returns an object even on failure, so the error is asked for separately and
    // xcb_disconnect() runs on both paths.
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool running = false;
    if (!xcb_connection_has_error(c)) {
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        // The 1 means "only if it exists": asking does not create the atom, and an unknown name
        // yields XCB_ATOM_NONE. `sizeof name - 1` leaves out the terminating null.
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            auto* reply =
                xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // One window identifier is 32 bits, so a set property has 4 bytes; a missing one has
            // length 0.
            running = reply && xcb_get_property_value_length(reply) == 4;
            free(reply);
        }
        free(atom);
    }
    xcb_disconnect(c);
    return running;
}

// openbox announces itself before it is ready for every request: a window mapped while it still
// starts can stay unmanaged for good (never mapped, never reparented, openbox idle; under load
// 6 of 44 test windows, and a probe mapped right after the announcement in 48 of 60 starts). A
// window of our own, mapped again every two seconds until openbox gives it a WM_STATE, shows that
// openbox manages windows now. False when the deadline came first.
bool waitUntilManaging(const std::string& display, std::chrono::steady_clock::time_point deadline) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool managed = false;
    if (!xcb_connection_has_error(c)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t probe = xcb_generate_id(c);
        // The value mask is 0, so override-redirect stays off and mapping the window goes through
        // the window manager, which is what the probe has to exercise.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        const char name[] = "WM_STATE";
        // Unlike in managerRunning(), the 0 creates the atom when nobody has used the name yet.
        // Atoms are shared across the server, so openbox gets the same number for it later.
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        while (atom && !managed && std::chrono::steady_clock::now() < deadline) {
            // Mapping a window that is already mapped does nothing, so it is unmapped first to
            // make each round a new request.
            xcb_unmap_window(c, probe);
            xcb_map_window(c, probe);
            xcb_flush(c);
            const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // The inner loop polls every 10 ms and ends at whichever time is earlier: a round
            // begun 29 s into a 30 s limit would retry at 31 s, but stops at 30 s.
            while (!managed && std::chrono::steady_clock::now() < std::min(retry, deadline)) {
                auto* state =
                    xcb_get_property_reply(c, xcb_get_property(c, 0, probe, atom->atom, atom->atom, 0, 2), nullptr);
                // Up to two 32-bit items are requested, and the first one is proof enough. If the
                // property is missing or has another type, the length is 0.
                managed = state && xcb_get_property_value_length(state) >= 4;
                free(state);
                if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        free(atom);
        // The probe must not linger among the windows a test sees.
        xcb_destroy_window(c, probe);
        xcb_flush(c);
    }
    xcb_disconnect(c);
    return managed;
}

}  // namespace

OpenboxSession::OpenboxSession() : OpenboxSession(Options{}) {}

OpenboxSession::OpenboxSession(Options options) : server_(options.screen) {
    char pattern[] = "/tmp/vantorel-openbox-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("could not make a directory for openbox");
    directory_ = pattern;
    const auto config = directory_ / "rc.xml";
    // The temporary stream closes here, so the file is complete before openbox opens it.
    std::ofstream(config) << configuration(options);

    std::vector<std::string> args = {"openbox", "--config-file", config.string()};
    std::vector<char*> argv;
    // Pointers are taken only after `args` is filled: growing a vector moves its strings, and a
    // short string's characters move with it. The same holds for `variables` and `envp` below.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The environment of this process with DISPLAY pointing at the private server.
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // rfind() with position 0 is a prefix test: "DISPLAY=:0" is dropped, "DISPLAY_X=1" is
        // kept. Leaving the inherited entry in would give the child two values for one name.
        if (entry.rfind("DISPLAY=", 0) == 0) continue;
        variables.push_back(std::move(entry));
    }
    variables.push_back("DISPLAY=" + server_.displayName());
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (directory_ / "openbox.log").string();
    // The order matters: standard output is opened on the log first, then standard error is
    // duplicated from it. Both share one file offset, so they do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // posix_spawnp() searches PATH and returns the error number directly instead of setting errno.
    const int spawned = posix_spawnp(&pid_, "openbox", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // The value of pid_ is unspecified after a failed spawn.
        pid_ = -1;
        std::filesystem::remove_all(directory_);
        throw std::runtime_error("could not start openbox (install it with scripts/install-deps.sh)");
    }
    // One limit of 30 s covers both waits below; time spent on the first is gone for the second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!managerRunning(server_.displayName())) {
        if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) == pid_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            std::filesystem::remove_all(directory_);
            throw std::runtime_error("openbox did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!waitUntilManaging(server_.displayName(), deadline)) {
        const std::string state = report();
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        std::filesystem::remove_all(directory_);
        throw std::runtime_error("openbox does not manage windows: " + state);
    }
}

std::string OpenboxSession::report() {
    std::string text;
    int status = 0;
    if (pid_ <= 0) {
        text = "openbox is not running";
    } else if (waitpid(pid_, &status, WNOHANG) == pid_) {
        text = "openbox exited (" +
               (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "status " + std::to_string(WEXITSTATUS(status))) +
               ")";
        // waitpid() has reaped the child, so its number may be reused and the destructor must not
        // signal it. A later report() says that openbox is not running.
        pid_ = -1;
    } else {
        // Busy or waiting for events: its scheduler state, the CPU time it used, where it sleeps.
        std::ifstream statFile("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // The program name in parentheses may itself contain spaces or parentheses, so the split
        // starts after the last ')'. From "42 (openbox) S 1 ..." this leaves "S 1 ...".
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string state, skip;
        unsigned long long user = 0, system = 0;
        fields >> state;
        // The state is field 3, so skipping ten fields passes 4 to 13 and leaves user and system
        // time, fields 14 and 15, both in clock ticks.
        for (int i = 0; i < 10; ++i) fields >> skip;
        fields >> user >> system;
        std::ifstream wchanFile("/proc/" + std::to_string(pid_) + "/wchan");
        std::string wchan;
        std::getline(wchanFile, wchan);
        text = "openbox is running (pid " + std::to_string(pid_) + ", state " + state + ", " +
               std::to_string(user + system) + " ticks of CPU, waiting in " + (wchan.empty() ? "?" : wchan) + ")";
    }
    std::ifstream in(directory_ / "openbox.log", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t tail = 2000;
    // The end is kept because the latest messages are there: of 2500 bytes the first 500 are
    // replaced by "...".
    if (log.size() > tail) log = "..." + log.substr(log.size() - tail);
    text += log.empty() ? ", printed nothing" : ", printed:\n" + log;
    return text;
}

OpenboxSession::~OpenboxSession() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        bool gone = false;
        // 100 rounds of 20 ms give openbox about 2 s to leave after SIGTERM before SIGKILL
        // follows.
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace vantorel::test
