/*
 * Runs a PulseAudio daemon as a child process with its own directory, socket and environment. The
 * constructor prepares these first, because spawn() copies the environment for the daemon and for
 * each pactl run. It then uses pactl both to probe for readiness and to choose the default
 * devices. The process id is positive only while there is a child to reap, which lets kill() be
 * repeated.
 */
#include "tests/support/PulseServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantorel::test {
namespace {

// The result points into the given strings, so they must outlive it and stay unchanged. A null
// pointer ends the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

PulseServer::PulseServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-pulse-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string runtime = dir_ + "/rt";
    const std::string home = dir_ + "/home";
    mkdir(runtime.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    // With the directory /tmp/vantorel-pulse-ab12cd this gives
    // unix:/tmp/vantorel-pulse-ab12cd/rt/pulse/native, the socket path that follows from
    // XDG_RUNTIME_DIR below.
    address_ = "unix:" + runtime + "/pulse/native";

    // Only what the server and pactl need: no session bus, no inherited server.
    environment_ = {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home, "PULSE_SERVER=" + address_, "PATH=/usr/bin:/bin",
                    "LANG=C"};
    // The load order matters: test_mic remaps mic_feed.monitor, which exists only once the
    // mic_feed sink is loaded. The idle setting keeps the daemon running while no client is
    // connected.
    pid_ = spawn({"/usr/bin/pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--disallow-exit", "--log-target=file:" + dir_ + "/pulse.log", "--load=module-native-protocol-unix",
                  "--load=module-null-sink sink_name=test_sink norewinds=1 rate=48000",
                  "--load=module-null-sink sink_name=mic_feed norewinds=1 rate=48000 channels=1",
                  "--load=module-remap-source master=mic_feed.monitor source_name=test_mic"},
                 false);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool ready = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each probe waits for pactl to exit, so the deadline is checked only between probes.
        if (pactl({"info"}) == 0) {
            ready = true;
            break;
        }
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The waitpid above has already reaped the daemon, so the id is cleared to stop kill()
            // from signalling a number the system may reuse.
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ready) {
        // A server that answers but refuses either default counts as a failed start.
        ready = pactl({"set-default-sink", "test_sink"}) == 0 && pactl({"set-default-source", "test_mic"}) == 0;
    }
    if (!ready) {
        // The log lies inside the directory, so it is read before the removal.
        const std::string why = log();
        kill();
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("PulseAudio did not start:\n" + why);
    }
}

PulseServer::~PulseServer() {
    kill();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

PulseSettings PulseServer::settings() const {
    PulseSettings settings;
    settings.server = address_;
    return settings;
}

pid_t PulseServer::spawn(const std::vector<std::string>& argv, bool quiet) const {
    // posix_spawn takes non-const char pointers, so the strings are copied into local vectors that
    // live until the call returns.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_;
    auto argp = pointers(args);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Without quiet the child inherits the test program's standard output and error; standard
    // input is /dev/null in both cases.
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("could not run " + argv[0]);
    return pid;
}

int PulseServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"/usr/bin/pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = spawn(argv, true);
    int status = 0;
    // A wait interrupted by a signal is retried; otherwise status would keep its initial 0 and
    // read as success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A pactl ended by a signal gives -1, which cannot be mistaken for an exit status of 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PulseServer::kill() {
    // Makes a second call, such as the destructor's after a test ended the server, do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

// Gives an empty string when the log file cannot be opened.
std::string PulseServer::log() const {
    std::ifstream in(dir_ + "/pulse.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vantorel::test
