/*
 * Launches an Xvfb child and passes it one end of a pipe, over which the server reports the
 * display number it picked. The constructors go through start(), which returns once an xcb client
 * has connected; when it throws instead, no child is left and pid_ is -1. The display name built
 * there is what run() puts in front of its shell commands. The destructor asks the child to end
 * and kills it after about two seconds.
 */
#include "tests/support/XvfbServer.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantorel::test {

XvfbServer::XvfbServer() : XvfbServer(Options{}) {}

XvfbServer::XvfbServer(Options options) { start(options); }

void XvfbServer::start(const Options& options) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Both pipe ends close on exec. The F_DUPFD copy made next does not, so it is the end the
    // server inherits, numbered 10 or higher to stay clear of the standard streams.
    const int writeEnd = fds[1];
    // The server writes its display number to this descriptor, which must survive exec.
    const int serverFd = fcntl(writeEnd, F_DUPFD, 10);

    std::vector<std::string> args = {
        "Xvfb",      "-displayfd", std::to_string(serverFd),
        "-screen",   "0",          std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
        "-noreset",  "+extension", "RANDR",
        "-nolisten", "tcp"};
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With both write ends closed here, a server that dies leaves no writer, and read() below
    // returns 0 instead of the loop waiting out its deadline.
    close(serverFd);
    close(writeEnd);
    if (spawned != 0) {
        close(fds[0]);
        pid_ = -1;
        throw std::runtime_error("could not start Xvfb");
    }

    // Read "N\n" from the server; generous time for a loaded machine.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[16];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    if (auto end = number.find('\n'); end != std::string::npos) number.resize(end);
    if (number.empty()) {
        // A constructor that throws gets no destructor call, so the child has to be killed and
        // reaped here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("Xvfb did not report its display");
    }
    displayName_ = ":" + number;

    // The display number is written once the server listens; make sure a client gets through.
    for (int attempt = 0; attempt < 100; ++attempt) {
        xcb_connection_t* c = xcb_connect(displayName_.c_str(), nullptr);
        const bool ok = !xcb_connection_has_error(c);
        xcb_disconnect(c);
        if (ok) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("Xvfb does not accept connections");
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        // WNOHANG returns 0 while the child still runs; 100 rounds of 20 ms give it two seconds.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

int XvfbServer::run(const std::string& commandLine) const {
    const std::string line = "DISPLAY=" + displayName_ + " " + commandLine + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    // A shell ended by a signal gives -1, which no exit status from 0 to 255 can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vantorel::test
