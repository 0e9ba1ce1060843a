/*
 * Runs a server binary as a child process and reads its resource figures from Linux's /proc.
 * start() makes a temporary directory for the database, forks, executes the binary and reads its
 * banner from a pipe until the port is known. pid_ and dir_ then record what must be cleaned up:
 * stop(), which the destructor also calls, ends and reaps the process and removes the directory.
 * waitExit() reaps the process too but leaves the directory to stop(). The member figures pass
 * pid_ as text to the free functions.
 */
#include "tests/server/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantorel::server::testing {

namespace {

// An error ends the count instead of throwing, so a process that is gone gives 0. For
// /proc/self/fd the count includes the descriptor opened for the listing itself.
std::size_t countEntries(const std::string& path) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(path, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

}  // namespace

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::start(const std::string& binary, const std::string& webRoot,
                          const std::vector<std::string>& extraArguments) {
    char pattern[] = "/tmp/vantorel-server-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string db = dir_ + "/db.sqlite3";
    std::vector<std::string> arguments{binary, "serve", "--development", "--listen", "127.0.0.1", "--port", "0",
                                       "--db", db,      "--web-root",    webRoot};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `arguments`, so that vector must not change before execv.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    // The parent-death signal set in the child is tied to the forking thread, so that thread must
    // outlive the server.
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The server goes with its parent, however the parent ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], STDOUT_FILENO);
        const int null =
            logFile_.empty() ? open("/dev/null", O_WRONLY) : open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held this write end, read() would never report the end of output of a child
    // that died.
    close(out[1]);
    std::string text;
    char buffer[512];
    const std::string marker = "server address: http://127.0.0.1:";
    // The address comes first; the banner ends with the page files' line.
    const auto bannerDone = [&] {
        const auto files = text.find("page files:");
        return files != std::string::npos && text.find('\n', files) != std::string::npos;
    };
    while (port_ == 0 || !bannerDone()) {
        const auto n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            // pid_ and dir_ stay set, so stop() still reaps the child and removes the directory.
            close(out[0]);
            throw std::runtime_error("the server did not start: " + text);
        }
        text.append(buffer, static_cast<std::size_t>(n));
        const auto at = text.find(marker);
        // One read may end inside the number: "80" could be the start of "8080/". The port is
        // taken only once the slash after it has arrived.
        if (at != std::string::npos && text.find('/', at + marker.size()) != std::string::npos) {
            port_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + marker.size())));
        }
    }
    const std::string metricsMarker = "metrics:        port ";
    if (const auto at = text.find(metricsMarker); at != std::string::npos) {
        metricsPort_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + metricsMarker.size())));
    }
    // The server's later output is not read: it goes nowhere once the pipe closes.
    close(out[0]);
}

void ServerProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Separate from the pid_ check because waitExit() may already have cleared pid_.
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

void ServerProcess::signal(int signal) const {
    // The guard matters: kill() with -1 would signal every process this user may signal.
    if (pid_ > 0) kill(pid_, signal);
}

int ServerProcess::waitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // Death by a signal is reported as 128 plus its number, so SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Tested after waitpid, so even a zero timeout notices a process that has already ended.
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

double ServerProcess::cpuSeconds() const { return cpuSecondsOf(std::to_string(pid_)); }

double cpuSecondsOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    // The command name in parentheses may itself hold spaces or ")", so counting starts after the
    // last ")", at field 3. Skipping fields 3 to 13 leaves utime and stime, fields 14 and 15, in
    // clock ticks.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The qualifier is needed because the member hides the free function of the same name.
std::size_t ServerProcess::openDescriptors() const { return testing::openDescriptors(std::to_string(pid_)); }
std::size_t ServerProcess::threads() const { return threadCount(std::to_string(pid_)); }
std::size_t ServerProcess::residentBytes() const { return testing::residentBytes(std::to_string(pid_)); }

std::size_t openDescriptors(const std::string& pid) { return countEntries("/proc/" + pid + "/fd"); }

std::size_t threadCount(const std::string& pid) { return countEntries("/proc/" + pid + "/task"); }

std::size_t residentBytes(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line gives kibibytes; stoul skips the blanks before the number and stops at the
        // unit.
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

}  // namespace vantorel::server::testing
