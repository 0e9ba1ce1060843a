// The operator's local socket: a Unix stream socket (mode 0600, in the
// server's runtime or state folder, never on the network) on which the
// `vantorel-server rooms`, `end-room` and `drain` commands reach a running
// server. One request per connection: a command line of at most 512 bytes,
// answered with "ok" or "error <why>" on the first line and the command's
// output after it. Only the server's own user and root may connect (the file
// mode, and each peer's credentials are checked). Its thread ("server.admin")
// serves one request at a time and calls `handler` there.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vantorel::server {

class AdminSocket {
public:
    // The reply's text after the first line; throw std::invalid_argument for "error <why>".
    using Handler = std::function<std::string(std::string_view command)>;

    // Binds `path` (a stale socket file left by a server that is gone is
    // replaced; one that answers is not) and starts serving. Throws std::runtime_error.
    AdminSocket(std::string path, Handler handler);
    ~AdminSocket();
    AdminSocket(const AdminSocket&) = delete;
    AdminSocket& operator=(const AdminSocket&) = delete;

private:
    void serve(std::stop_token stop);
    void answer(int connection);

    std::string path_;
    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::jthread thread_;
};

// The client side: sends `command` to the server at `path` and returns its
// output; throws std::runtime_error with the server's reason or the socket's error.
std::string adminRequest(const std::string& path, std::string_view command);

}  // namespace vantorel::server
