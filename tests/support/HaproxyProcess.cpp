/*
 * Writes a haproxy configuration as text, runs haproxy on it as a child process and owns that
 * process and its temporary directory until teardown. A caller takes a port from freePort(), gives
 * it to config() and then gives the same port to the constructor, which returns once a TCP
 * connection to it succeeds. The shared state is dir_ and pid_: an empty dir_ or a pid_ of -1
 * means there is nothing left to release, so stop() can run more than once. The child's output
 * goes to a file inside dir_, so log() has to be read before stop() removes it.
 */
#include "tests/support/HaproxyProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantorel::testing {

namespace fs = std::filesystem;

namespace {

// Both fields are stored in network byte order. Port 0 is valid for bind(), where the kernel then
// picks a port.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::optional<std::string> HaproxyProcess::binary() {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    for (const char* path : {"/usr/sbin/haproxy", "/usr/bin/haproxy", "/usr/local/sbin/haproxy"})
        if (fs::exists(path, ec)) return path;
    return std::nullopt;
}

std::uint16_t HaproxyProcess::freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // Binding to port 0 makes the kernel choose, and getsockname() reads the choice back into
    // `address`. The socket is closed before returning, so the result is a number, not a
    // reservation.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string HaproxyProcess::config(std::uint16_t port, const std::vector<Instance>& instances, int checkMs) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::ostringstream out;
    out << "global\n"
           "    maxconn 4000\n"
           "defaults\n"
           "    mode http\n"
           "    timeout connect 2s\n"
           // A connection an instance refuses (stopped, restarting) is tried on another one.
           "    retries 2\n"
           "    option redispatch 1\n"
           // Upgraded sockets through kernel pipes: about 30 % less of the proxy's CPU.
           "    option splice-auto\n"
           "    timeout client 30s\n"
           "    timeout server 30s\n"
           "    timeout http-request 10s\n"
           "    timeout http-keep-alive 5s\n"
           // An upgraded WebSocket: the servers ping every 10 s and drop a socket silent for 40 s.
           "    timeout tunnel 60s\n"
           "    timeout client-fin 5s\n"
           "frontend sessions\n"
           "    bind 127.0.0.1:"
        << port
        << "\n"
           // The servers trust this header from the proxy's address only (--trusted-proxy).
           "    http-request set-header X-Real-IP %[src]\n";
    // For id "a" this writes "use_backend room_a if { path_beg /ws/a- }": /ws/a-17 matches, while
    // /ws/ab-17 does not, because of the dash. A path that matches no rule falls through to
    // any_instance.
    for (const auto& instance : instances) {
        out << "    use_backend room_" << instance.id << " if { path_beg /ws/" << instance.id << "- }\n";
    }
    out << "    default_backend any_instance\n";
    // With checkMs 1000 a server is taken out after two failed checks in a row, and a single good
    // one brings it back.
    const auto serverLine = [&](const Instance& instance) {
        return "    server " + instance.id + " 127.0.0.1:" + std::to_string(instance.port) + " check inter " +
               std::to_string(checkMs) + "ms fall 2 rise 1\n";
    };
    // HTTP/1.1 requires a Host header; the check sends the proxy's own address, the one clients
    // connect to.
    const std::string check = "    option httpchk\n    http-check send meth GET uri / ver HTTP/1.1 hdr Host " + host +
                              "\n    http-check expect status 200\n";
    // A room backend holds a single server, so only any_instance has others to choose from.
    for (const auto& instance : instances) {
        out << "backend room_" << instance.id << "\n" << check << serverLine(instance);
    }
    out << "backend any_instance\n    balance roundrobin\n" << check;
    for (const auto& instance : instances) out << serverLine(instance);
    return out.str();
}

HaproxyProcess::HaproxyProcess(const std::string& configText, std::uint16_t port) : port_(port) {
    const auto program = binary();
    if (!program) throw std::runtime_error("haproxy is not installed");
    // mkdtemp() overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/vantorel-haproxy-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string configFile = dir_ + "/haproxy.cfg";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // haproxy reads it.
    std::ofstream(configFile) << configText;
    const std::string logFile = dir_ + "/log";
    std::vector<std::string> argv{*program, "-db", "-f", configFile};
    // These pointers refer into the strings of `argv`, which must stay unchanged until execv().
    // The list ends with a null pointer, as execv() requires.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(args[0], args.data());
        // Reached only when execv() fails. _exit() skips the exit handlers and stream buffers
        // copied from the parent; the parent then sees an exited child.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(port_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped and its number may be reused, so stop() must not signal
            // it.
            pid_ = -1;
            const std::string text = log();
            stop();
            throw std::runtime_error("haproxy exited:\n" + text);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The log is copied first because stop() deletes it. A throwing constructor does not
            // run the destructor, hence the explicit call.
            const std::string text = log();
            stop();
            throw std::runtime_error("haproxy did not listen:\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

HaproxyProcess::~HaproxyProcess() { stop(); }

void HaproxyProcess::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // A signal handler can interrupt the wait; without the retry the child could stay
        // unreaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        // stop() runs from the destructor, so a failed removal is reported through the error_code
        // instead of thrown.
        fs::remove_all(dir_, ignored);
        dir_.clear();
    }
}

std::string HaproxyProcess::log() const {
    std::ifstream in(dir_ + "/log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vantorel::testing
