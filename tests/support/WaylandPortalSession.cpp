/*
 * Builds a throwaway Wayland desktop from child processes and takes it down again. The constructor
 * writes configuration into a fresh temporary directory, then starts compositor, bus, optional
 * PipeWire and portals in that order against one shared deadline. Long-lived children go through
 * spawn(), which puts them in one process group and records them in children_; short helper
 * commands are run and reaped on the spot. environment() is rebuilt from the members filled in so
 * far, so the start order decides what a child sees. A failed step throws with the log tails, and
 * the constructor then stops what runs and deletes the directory.
 */
#include "tests/support/WaylandPortalSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantorel::test {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// sway refuses to run as root: under root it runs as nobody, who then owns the runtime
// directory; under any other user it runs as that user.
uid_t compositorUid() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }
// One budget for the whole constructor, not for each piece: a slow compositor leaves less time for
// the portals.
constexpr auto startLimit = std::chrono::seconds(20);

// The result points into `strings`, so that vector must outlive the spawn call and must not change
// after this. The closing null is the end marker argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The temporary stream is destroyed at the end of this statement, so the text is on file
    // before the mode changes. The chmod makes the mode independent of the umask.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Never negative, because poll() takes a negative timeout as no timeout: a deadline that passed 5
// ms ago gives 0, not -5.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until an entry of `dir` satisfies `match` (inotify on the directory); its name, or
// empty at the deadline.
std::string waitForEntry(const std::string& dir, const std::function<bool(const std::string&)>& match,
                         Clock::time_point deadline) {
    // The watch is set before the first listing, so an entry made between the listing and the poll
    // still leaves an event and wakes it.
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
    std::string found;
    while (true) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir, ignored)) {
            const std::string name = entry.path().filename().string();
            if (match(name)) {
                found = name;
                break;
            }
        }
        // Tested after the listing, so the directory is looked at once even when the deadline has
        // already passed.
        if (!found.empty() || remainingMs(deadline) == 0) break;
        pollfd p{fd, POLLIN, 0};
        // The bound keeps a missed event from stalling the wait; events end it at once.
        ::poll(&p, 1, std::min(remainingMs(deadline), 500));
        char buffer[4096];
        // Empties the queue, or the next poll would return at once for old events. Their content
        // does not matter, since the directory is listed again; the descriptor is non-blocking, so
        // the loop ends when nothing is left.
        while (::read(fd, buffer, sizeof buffer) > 0) {}
    }
    ::close(fd);
    return found;
}

// Gives an empty string when the file cannot be opened, and what was read so far when a read
// fails.
std::string readProcFile(const fs::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

std::string tail(const std::string& path, std::size_t lines) {
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::string out;
    // With 20 lines in the file and `lines` 15, this starts at index 5. The comparison comes first
    // because the unsigned subtraction would wrap for a shorter file.
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
    return out;
}

}  // namespace

WaylandPortalSession::WaylandPortalSession(Options options) {
    const auto began = Clock::now();
    const auto deadline = began + startLimit;
    // Children of our children (sway's swaybg) that outlive their parent come to this process,
    // which reaps them when it stops the group.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string pattern = (fs::temp_directory_path() / "vantorel-wayland-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // The compositor's user reads its configuration from here.
    ::chmod(dir_.c_str(), 0755);
    runtime_ = dir_ + "/run";
    for (const char* sub : {"/config", "/config/xdg-desktop-portal-wlr", "/data", "/data/dbus-1",
                            "/data/dbus-1/services", "/home", "/logs"})
        ::mkdir((dir_ + sub).c_str(), 0755);
    ::mkdir(runtime_.c_str(), 0700);
    // Has to happen before sway starts, since sway creates its sockets in this directory. No child
    // runs yet, so removing the files is all the cleanup needed here.
    if (::geteuid() == 0 && ::chown(runtime_.c_str(), compositorUid(), compositorUid()) != 0) {
        fs::remove_all(dir_);
        throw std::runtime_error("the Wayland rig could not give its runtime directory to the compositor's user");
    }
    // The address is chosen here rather than by the daemon, so environment() can already hand it
    // to the compositor, which starts before the bus.
    busAddress_ = "unix:path=" + runtime_ + "/bus";

    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    const std::string look = " position 0 0 bg " + options.colour + " solid_color\ndefault_border none\nxwayland " +
                             (options.xwayland ? "enable" : "disable") + "\n";
    // With the default options the first line reads "output HEADLESS-1 mode --custom 640x480@60Hz
    // position 0 0 bg #ff0000 solid_color".
    writeFile(dir_ + "/sway.config", "output HEADLESS-1 mode --custom " + size + "@60Hz" + look);
    if (options.nested) {
        // The nested output is a window of the outer compositor, sized by its mode.
        writeFile(dir_ + "/sway-nested.config", "output WL-1 mode " + size + look);
        // Set before the chooser text below is built, which names this output. setMode() and the
        // background setters address it too.
        output_ = "WL-1";
    }
    const std::string chooser = options.chooser.empty() ? "chooser_type=none\noutput_name=" + output_ + "\n"
                                                        : "chooser_type=simple\nchooser_cmd=" + options.chooser + "\n";
    writeFile(dir_ + "/config/xdg-desktop-portal-wlr/config", "[screencast]\n" + chooser + "max_fps=30\n");
    // The portals are started by hand, in order (the backend before the frontend); the bus must
    // not activate second copies, nor the document portal (a FUSE mount).
    for (const char* name : {"org.freedesktop.impl.portal.desktop.wlr", "org.freedesktop.portal.Desktop",
                             "org.freedesktop.portal.Documents", "org.freedesktop.impl.portal.PermissionStore"})
        writeFile(dir_ + "/data/dbus-1/services/" + name + ".service",
                  std::string("[D-BUS Service]\nName=") + name + "\nExec=/bin/false\n");

    try {
        // 1. The compositor; clients may connect once its sockets exist and its IPC answers.
        startSway("sway", dir_ + "/sway.config", {}, deadline);
        if (options.nested) {
            // startSway() overwrites swaySocket_, so the outer compositor's socket is kept here
            // for removeOutput(). A non-empty value also tells stopCompositor() that the rig is
            // nested.
            outerSwaySocket_ = swaySocket_;
            // waylandDisplay_ still names the outer compositor when this argument is built, so the
            // nested one connects to it as a client. WLR_BACKENDS here replaces the headless value
            // from environment().
            startSway("sway-nested", dir_ + "/sway-nested.config",
                      {"WLR_BACKENDS=wayland", "WLR_WL_OUTPUTS=1", "WAYLAND_DISPLAY=" + waylandDisplay_}, deadline);
        }

        // 2. The session bus, after the compositor so that everything on it sees WAYLAND_DISPLAY.
        int addressPipe[2];
        // Close-on-exec keeps both ends out of unrelated children. The daemon gets its copy as
        // descriptor 3 through spawn().
        if (::pipe2(addressPipe, O_CLOEXEC) != 0) failed("pipe failed");
        try {
            spawn("dbus",
                  {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress_,
                   "--print-address=3"},
                  {}, addressPipe[1]);
        } catch (...) {
            ::close(addressPipe[0]);
            ::close(addressPipe[1]);
            throw;
        }
        ::close(addressPipe[1]);
        // dbus-daemon prints its address once it accepts connections.
        pollfd p{addressPipe[0], POLLIN, 0};
        char address[512];
        // With the parent's write end closed above, a daemon that exits early causes end of file:
        // the read returns 0 and the wait ends at once instead of at the deadline. The address
        // text itself is not used.
        const bool ready =
            ::poll(&p, 1, remainingMs(deadline)) == 1 && ::read(addressPipe[0], address, sizeof address) > 0;
        ::close(addressPipe[0]);
        if (!ready) failed("the session bus did not come up");

        // 3. PipeWire and its session manager, which links streams to nodes.
        if (options.pipewire) {
            // WirePlumber connects to PipeWire as a client, so the socket has to exist before it
            // is started.
            spawn("pipewire", {"/usr/bin/pipewire"});
            if (waitForEntry(
                    runtime_, [](const std::string& n) { return n == "pipewire-0"; }, deadline)
                    .empty())
                failed("PipeWire made no socket");
            spawn("wireplumber", {"/usr/bin/wireplumber"});
            waitForSessionManager(deadline);
        }

        // 4. The permission store (the restore tokens), the portal's backend, then the portal.
        spawn("permission-store", {"/usr/libexec/xdg-permission-store", "--replace"});
        waitForBusName("org.freedesktop.impl.portal.PermissionStore", deadline);
        // env replaces itself with the backend, so the recorded pid is the backend's, and the
        // preload applies to that program but not to env.
        spawn("xdpw", {"/usr/bin/env", "LD_PRELOAD=" + std::string(VANTOREL_XDPW_SHIM),
                       "/usr/libexec/xdg-desktop-portal-wlr", "-l", "DEBUG"});
        // Without PipeWire the backend gives up at once: the portal then has no one to ask.
        if (options.pipewire) waitForBusName("org.freedesktop.impl.portal.desktop.wlr", deadline);
        spawn("portal", {"/usr/libexec/xdg-desktop-portal", "--verbose"});
        waitForBusName("org.freedesktop.portal.Desktop", deadline);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the cleanup is repeated here.
        // Processes go first, since they may still write into the directory; the exception already
        // carries the log text.
        stopAll();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        throw;
    }
    startTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
}

// On return waylandDisplay_ and swaySocket_ name the compositor just started. Anything spawned
// later inherits them through environment().
void WaylandPortalSession::startSway(const std::string& name, const std::string& config,
                                     const std::vector<std::string>& environment, Clock::time_point deadline) {
    // Both compositors put their sockets in the same runtime directory, so the earlier names must
    // be excluded when the nested one is awaited. For the first compositor both are empty and
    // exclude nothing.
    const std::string before = waylandDisplay_;
    const std::string ipcBefore = swaySocket_;
    std::vector<std::string> command = {"/usr/bin/sway", "-c", config};
    // setpriv changes the user and then becomes sway in the same process, so the pid spawn()
    // records is sway's own. The ids must match compositorUid(), which owns the runtime directory.
    if (::geteuid() == 0)
        command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    spawn(name, command, environment);
    // Matched against the whole name, so "wayland-1" is accepted but the lock file
    // "wayland-1.lock" beside it is not.
    static const std::regex waylandSocket("wayland-[0-9]+");
    waylandDisplay_ = waitForEntry(
        runtime_, [&](const std::string& n) { return std::regex_match(n, waylandSocket) && n != before; }, deadline);
    if (waylandDisplay_.empty()) failed(name + " made no Wayland socket");
    const std::string ipc = waitForEntry(
        runtime_, [&](const std::string& n) { return n.rfind("sway-ipc.", 0) == 0 && runtime_ + "/" + n != ipcBefore; },
        deadline);
    if (ipc.empty()) failed(name + " made no IPC socket");
    swaySocket_ = runtime_ + "/" + ipc;
    // The socket file can exist before sway serves it, so a harmless query is repeated until it
    // exits with 0.
    while (swaymsg({"-t", "get_outputs"}) != 0) {
        if (remainingMs(deadline) == 0) failed(name + "'s IPC did not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void WaylandPortalSession::removeOutput() const {
    // Sent to the outer compositor, because swaySocket_ names the nested one by now. The nested
    // output is a window there, and closing it removes the output.
    runQuietly({"/usr/bin/swaymsg", "-s", outerSwaySocket_, "[app_id=\"wlroots\"] kill"}, environment());
}

// sway starts the program itself, so it is not in children_; processes() finds it by its ancestry
// instead.
void WaylandPortalSession::exec(const std::string& command) const { swaymsg({"exec", command}); }

std::vector<pid_t> WaylandPortalSession::processes() const {
    // The group, and everything below this process: programs sway runs for exec() start a
    // session of their own, and come to this process (a subreaper) when their parent exits.
    struct Entry {
        pid_t pid, parent, group;
    };
    std::vector<Entry> all;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and the read, which then fails with ESRCH;
        // std::ifstream turns that into an exception, so the file is read with read(2).
        const std::string text = readProcFile(entry.path() / "stat");
        // The program name stands in parentheses and may itself hold spaces or a ')', so the last
        // one is searched. For "42 (a) b) S 7 40" the fields read are S, parent 7 and group 40.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        Entry e{std::stoi(name), 0, 0};
        fields >> state >> e.parent >> e.group;
        // Zombies have already ended and only wait to be reaped, so they do not count as running.
        if (state != 'Z') all.push_back(e);
    }
    // The compositors: what they run through exec() is theirs, and so the rig's.
    std::vector<pid_t> compositors;
    // The prefix covers both "sway" and "sway-nested". A stopped child has pid -1 and is passed
    // over.
    for (const Child& child : children_)
        if (child.pid > 0 && child.name.rfind("sway", 0) == 0) compositors.push_back(child.pid);
    std::vector<pid_t> found;
    auto below = [&](pid_t pid) {
        // Climbs the parent links of the listing. If sway is 150, a shell 200 and its child 210,
        // then 210 leads to 200, whose parent 150 is a compositor. The depth limit ends the climb
        // whatever links the listing holds.
        for (int depth = 0; depth < 32 && pid > 1; ++depth) {
            auto it = std::find_if(all.begin(), all.end(), [&](const Entry& e) { return e.pid == pid; });
            if (it == all.end()) return false;
            if (std::find(compositors.begin(), compositors.end(), it->parent) != compositors.end()) return true;
            pid = it->parent;
        }
        return false;
    };
    // Outside the group only the compositor's user's processes below a compositor count: other
    // children of this process (another test server) are not the rig's, even under one user.
    auto compositorUser = [](pid_t pid) {
        // /proc/<pid> belongs to the process's user. If the process has ended since the listing,
        // stat fails and it is left out.
        struct stat st {};
        return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == compositorUid();
    };
    // group_ is 0 before the first spawn and after stopAll(); without the check, kernel threads,
    // whose group is 0, would match.
    for (const Entry& e : all)
        if ((group_ > 0 && e.group == group_) || (compositorUser(e.pid) && below(e.pid))) found.push_back(e.pid);
    return found;
}

WaylandPortalSession::~WaylandPortalSession() {
    stopAll();
    // The overload with an error code does not throw on a file system error, which would end the
    // program from inside a destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::vector<std::string> WaylandPortalSession::environment() const {
    // This is the child's complete environment: nothing is inherited from the test process, so its
    // own desktop session does not leak in.
    std::vector<std::string> env{"HOME=" + dir_ + "/home",
                                 "XDG_RUNTIME_DIR=" + runtime_,
                                 "XDG_CONFIG_HOME=" + dir_ + "/config",
                                 "XDG_DATA_HOME=" + dir_ + "/data",
                                 "XDG_CACHE_HOME=" + dir_ + "/home/.cache",
                                 "XDG_STATE_HOME=" + dir_ + "/home/.local/state",
                                 "XDG_CURRENT_DESKTOP=sway",
                                 "XDG_SESSION_TYPE=wayland",
                                 "WLR_BACKENDS=headless",
                                 "WLR_RENDERER=pixman",
                                 "WLR_LIBINPUT_NO_DEVICES=1",
                                 "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                                 "PATH=/usr/bin:/bin",
                                 "LANG=C.UTF-8"};
    // Left out until known, so the first compositor is started without either variable.
    if (!waylandDisplay_.empty()) env.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    if (!swaySocket_.empty()) env.push_back("SWAYSOCK=" + swaySocket_);
    return env;
}

// Changes the whole process, so call it before other threads read the environment. PATH and LANG
// keep their values, and DISPLAY is cleared so that X11 code here does not reach the outer
// desktop.
void WaylandPortalSession::exportEnvironment() const {
    for (const std::string& entry : environment()) {
        const auto equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        if (name == "PATH" || name == "LANG") continue;
        ::setenv(name.c_str(), entry.c_str() + equals + 1, 1);
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("PIPEWIRE_REMOTE");
}

// Returns as soon as the program is started, not when it is ready; callers then wait for a socket,
// a bus name or output.
pid_t WaylandPortalSession::spawn(const std::string& name, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& extra, int passedFd) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment();
    for (const std::string& entry : extra) {
        // The prefix includes the '=', so "WLR_BACKENDS=wayland" removes "WLR_BACKENDS=headless"
        // and nothing whose name merely begins the same way.
        const std::string prefix = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        env.push_back(entry);
    }
    // Taken only after `env` is complete, since adding a string could move the others and leave
    // the pointers dangling.
    auto argp = pointers(args);
    auto envp = pointers(env);
    const std::string log = dir_ + "/logs/" + name + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so descriptor 3 stays open in the program while the
    // original closes.
    if (passedFd >= 0) posix_spawn_file_actions_adddup2(&actions, passedFd, 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Opened before the program runs, and so before setpriv drops root: sway can write its log
    // although its user may not create files there.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The first child founds the group; the others join it, so one signal reaches them all.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, group_);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) failed("could not run " + argv[0]);
    // Group 0 in the attributes means a new group named after the child. If the first child has
    // pid 150, group_ becomes 150 and later children are placed in it.
    if (group_ == 0) group_ = pid;
    children_.push_back({name, pid});
    return pid;
}

// Talks to the compositor started last, which is the nested one when there are two.
int WaylandPortalSession::swaymsg(const std::vector<std::string>& arguments) const {
    std::vector<std::string> args{"/usr/bin/swaymsg", "-s", swaySocket_};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return runQuietly(std::move(args), environment());
}

// Blocks until the program ends. -1 stands for one that could not be started or was ended by a
// signal, so callers that test for 0 treat both as failure.
int WaylandPortalSession::runQuietly(std::vector<std::string> args, std::vector<std::string> env) {
    auto argp = pointers(args);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    // A signal to this process may interrupt the wait. Giving up then would leave a zombie, and
    // the initial status 0 would read as success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WaylandPortalSession::setBackground(const std::string& colour) const {
    swaymsg({"output", output_, "bg", colour, "solid_color"});
}

void WaylandPortalSession::setBackgroundImage(const std::string& path) const {
    swaymsg({"output", output_, "bg", path, "stretch"});
}

void WaylandPortalSession::setMode(int width, int height) const {
    // The "--" ends swaymsg's own options, so "--custom" reaches sway as part of the command.
    swaymsg(
        {"--", "output", output_, "mode", "--custom", std::to_string(width) + "x" + std::to_string(height) + "@60Hz"});
}

void WaylandPortalSession::waitForBusName(const std::string& name, Clock::time_point deadline) {
    // gdbus wait returns as soon as the name is owned (it watches NameOwnerChanged).
    const int seconds = std::max(1, remainingMs(deadline) / 1000);
    std::vector<std::string> args{"/usr/bin/gdbus", "wait", "--session", "--timeout", std::to_string(seconds), name};
    std::vector<std::string> env = environment();
    auto argp = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    if (posix_spawn(&pid, argp[0], nullptr, nullptr, argp.data(), envp.data()) != 0) failed("could not run gdbus");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed(name + " did not appear on the session bus");
}

void WaylandPortalSession::waitForSessionManager(Clock::time_point deadline) {
    // WirePlumber is ready to link streams once it published the "default" metadata. PipeWire
    // sends no event a client outside the graph could wait on, so its objects are listed again
    // until it is there.
    const std::string out = dir_ + "/logs/pw-cli.out";
    while (true) {
        std::vector<std::string> args{"/usr/bin/pw-cli", "ls", "Metadata"};
        std::vector<std::string> env = environment();
        auto argp = pointers(args);
        auto envp = pointers(env);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Truncated each round, so the text searched below comes from the latest listing alone.
        // The name does not end in .log, which keeps it out of logs().
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int error = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) failed("could not run pw-cli");
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        // Checked before the deadline, so at least one listing counts. pw-cli's exit status is not
        // needed: a failed run prints no such line and is tried again.
        if (text.str().find("metadata.name = \"default\"") != std::string::npos) return;
        if (remainingMs(deadline) == 0) failed("WirePlumber did not come up");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

void WaylandPortalSession::stopChild(const std::string& name) {
    for (Child& child : children_) {
        if (child.name != name || child.pid <= 0) continue;
        ::kill(child.pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        int status = 0;
        // With WNOHANG, 0 means still running. The pid once it is reaped, or -1 on an error, ends
        // the loop.
        while (waitpid(child.pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(child.pid, SIGKILL);
                waitpid(child.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Once reaped, the number may be given to another process, so it is cleared and later
        // stops pass this child over.
        child.pid = -1;
    }
}

// In a nested rig only the inner compositor ends; the outer one keeps running until stopAll().
void WaylandPortalSession::stopCompositor() { stopChild(outerSwaySocket_.empty() ? "sway" : "sway-nested"); }

void WaylandPortalSession::stopPortal() { stopChild("portal"); }

void WaylandPortalSession::stopAll() {
    // Makes a second call do nothing. It also matters because kill() with 0 would signal this
    // process's own group, the test included.
    if (group_ <= 0) return;
    // Programs run through exec() live outside the group: they are stopped with it.
    const std::vector<pid_t> outside = processes();
    // The list was taken before any signal, because ancestry is lost once a compositor is gone. It
    // holds the group's members too, which simply get the signal twice.
    for (pid_t pid : outside) ::kill(pid, SIGTERM);
    ::kill(-group_, SIGTERM);
    // All children share these three seconds. The first one to outlast them gets the whole group
    // killed, so the rest end quickly too.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    for (Child& child : children_) {
        if (child.pid <= 0) continue;
        int status = 0;
        while (waitpid(child.pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(-group_, SIGKILL);
                waitpid(child.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        child.pid = -1;
    }
    // Whatever the group still holds (a helper a child started) goes too, and is reaped.
    ::kill(-group_, SIGKILL);
    for (pid_t pid : outside) ::kill(pid, SIGKILL);
    int status = 0;
    // Reaps what is left of the group, including orphans that came to this process as subreaper,
    // until no child in it remains.
    while (waitpid(-group_, &status, 0) > 0) {}
    // Does not block: some of these are not children of this process, or were reaped above, and
    // waiting for them just fails.
    for (pid_t pid : outside) waitpid(pid, &status, WNOHANG);
    group_ = 0;
}

void WaylandPortalSession::failed(const std::string& what) {
    // The logs are read while the exception is built, before the constructor's cleanup deletes
    // them.
    throw std::runtime_error("Wayland rig: " + what + "\n" + logs());
}

std::string WaylandPortalSession::logs() const {
    std::string out;
    std::error_code ignored;
    // A missing directory gives an empty result instead of an exception, so building an error
    // message does not fail for that reason.
    for (const auto& entry : fs::directory_iterator(dir_ + "/logs", ignored)) {
        if (entry.path().extension() != ".log") continue;
        out += "== " + entry.path().filename().string() + "\n" + tail(entry.path().string(), 15);
    }
    return out;
}

}  // namespace vantorel::test
