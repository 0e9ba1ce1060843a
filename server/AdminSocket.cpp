/*
 * Answers one-line text commands on a Unix socket and provides the client call that sends them.
 * The constructor claims the path and starts one thread, which waits for connections and passes
 * each command to the handler. A reply starts with a line "ok" followed by the handler's text, or
 * is a single "error ..." line, and closing the connection marks its end. adminRequest relies on
 * that form to return the text or throw.
 */
#include "server/AdminSocket.h"

#include "core/async/ThreadName.h"
#include "server/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantorel::server {

namespace {

constexpr std::size_t maxCommand = 512;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave one byte free: the zeroed structure then supplies the terminating null
    // after the copy.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("the admin socket path is empty or too long: " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

void setTimeouts(int fd) {
    // Two seconds for each single receive or send, not for the whole exchange, so a silent peer
    // cannot block a call for good.
    const timeval two{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &two, sizeof two);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &two, sizeof two);
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        // A send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const auto n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A connection to `path`, or -1 when nothing listens there.
int connectTo(const std::string& path) {
    const auto address = addressOf(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(systemError("socket"));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

AdminSocket::AdminSocket(std::string path, Handler handler) : path_(std::move(path)), handler_(std::move(handler)) {
    const auto address = addressOf(path_);
    struct stat existing {};
    // lstat looks at the path itself, so a symbolic link is refused as "not a socket" even when it
    // points to one.
    if (::lstat(path_.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) throw std::runtime_error("not a socket, left alone: " + path_);
        // A socket file outlives its process and would make bind fail. A connection attempt tells
        // a live server, which must keep its path, from a leftover to unlink.
        if (const int other = connectTo(path_); other >= 0) {
            ::close(other);
            throw std::runtime_error("another server answers on " + path_);
        }
        ::unlink(path_.c_str());
    }
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error(systemError("socket"));
    // Nobody can connect before listen(): the mode is set in between.
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path_.c_str(), 0600) != 0 || ::listen(listener_, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        // The text is built before the cleanup calls, which may overwrite errno.
        const std::string error = systemError("admin socket " + path_);
        ::close(listener_);
        ::unlink(path_.c_str());
        throw std::runtime_error(error);
    }
    // Started last, because the thread uses the listener and the wake pipe at once.
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

AdminSocket::~AdminSocket() {
    thread_.request_stop();
    // The stop request alone does not end a poll without timeout; the byte in the pipe does. The
    // join comes before the closes, so the thread never works on a closed descriptor.
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(path_.c_str());
}

void AdminSocket::serve(std::stop_token stop) {
    setCurrentThreadName("server.admin");
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            // A signal that interrupts the wait is no failure; other poll errors end the thread's
            // loop.
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // Connections are answered one at a time on this thread, so a slow handler keeps later
        // clients waiting and also delays the destructor's join.
        answer(connection);
        ::close(connection);
    }
}

void AdminSocket::answer(int connection) {
    // Only this server's user and root, whatever the file's mode became.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != 0 && peer.uid != ::geteuid())) {
        writeAll(connection, "error not allowed\n");
        return;
    }
    setTimeouts(connection);
    std::string command;
    char buffer[256];
    // A command may arrive in pieces. The size is tested before each read of up to 256 bytes, so
    // at most 768 bytes are ever held.
    while (command.find('\n') == std::string::npos && command.size() <= maxCommand) {
        const auto n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        command.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = command.find('\n');
    if (end == std::string::npos) {
        writeAll(connection, "error send one command line of at most 512 bytes\n");
        return;
    }
    // Drops the line break and whatever followed it: "a\nb" reaches the handler as "a".
    command.resize(end);
    std::string reply;
    // The handler refuses a command by throwing std::invalid_argument, whose text goes to the
    // client. The text of other exceptions goes to the log only, and the client gets a fixed line.
    try {
        reply = "ok\n" + handler_(command);
    } catch (const std::invalid_argument& refused) {
        reply = std::string("error ") + refused.what() + "\n";
    } catch (const std::exception& error) {
        logLine(std::string("admin command failed: ") + error.what());
        reply = "error the command failed in the server\n";
    }
    writeAll(connection, reply);
}

std::string adminRequest(const std::string& path, std::string_view command) {
    const int fd = connectTo(path);
    if (fd < 0) throw std::runtime_error(systemError("no server answers on " + path));
    setTimeouts(fd);
    std::string reply;
    // The added line break is what ends the server's read loop.
    if (writeAll(fd, std::string(command) + "\n")) {
        char buffer[4096];
        for (;;) {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const auto lineEnd = reply.find('\n');
    const std::string status = reply.substr(0, lineEnd);
    // For "ok\nabc" the result is "abc". "error bad" instead throws "bad", the text after the six
    // characters of the prefix.
    if (status == "ok") return lineEnd == std::string::npos ? std::string() : reply.substr(lineEnd + 1);
    if (status.starts_with("error ")) throw std::runtime_error(status.substr(6));
    throw std::runtime_error("no answer from the server on " + path);
}

}  // namespace vantorel::server
