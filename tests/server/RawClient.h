#pragma once
// RawClient: a bare TCP client for the server tests that must send what a
// library will not (slow or partial requests, forged WebSocket frames). It sends
// bytes as told, collects whatever the server sends, and notices when the server
// hangs up. Single-threaded: its own io_context runs only inside its calls.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vantorel::server::testing {

class RawClient {
public:
    /// Connects to 127.0.0.1:`port`, from the local address `source` when given.
    explicit RawClient(std::uint16_t port, const std::string& source = {});

    /// False when the server has hung up already.
    bool send(const std::string& bytes);

    /// Reads until `done()` holds, the server hangs up or the time is up; returns done().
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    bool waitClosed(std::chrono::milliseconds timeout);
    bool waitReceived(const std::string& text, std::chrono::milliseconds timeout);

    /// Everything the server sent so far.
    const std::string& received() const { return received_; }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::array<char, 4096> chunk_{};
    std::string received_;
    bool reading_ = false;
    bool closed_ = false;
};

}  // namespace vantorel::server::testing
