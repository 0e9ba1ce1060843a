// The operator's HTTP listener, apart from the public one (`--metrics-listen`):
// GET /metrics (Prometheus' text format), /healthz (the process answers) and
// /readyz (the account database answers and the server accepts rooms). Plain
// HTTP/1.1, one request per connection (answered with "Connection: close"),
// at most 8 KiB of request head within 5 s, at most 16 connections at once.
// It reads no body, sets no cookie and takes no parameter. Runs on the given
// io_context (the server's network threads); start() and stop() from the
// controlling thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::server {

class MetricsEndpoint {
public:
    struct Sources {
        // The /metrics body.
        std::function<std::string()> exposition;
        // Why the server takes no new rooms now (draining, full), or nothing.
        std::function<std::optional<std::string>()> notAccepting;
        // Asks the account database something; calls back (on any thread) with
        // whether it answered. The endpoint waits at most 2 s for it.
        std::function<void(std::function<void(bool)>)> probeDatabase;
    };

    MetricsEndpoint(boost::asio::io_context& io, Sources sources);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // Binds and listens (port 0: the system chooses). Throws when binding fails.
    void start(const std::string& address, std::uint16_t port);
    // Closes the listener and the connections being served.
    void stop();
    std::uint16_t port() const { return port_; }

private:
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
    boost::asio::awaitable<std::pair<int, std::string>> answer(std::string_view path);

    boost::asio::io_context& io_;
    Sources sources_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;  // guards open_
    std::vector<std::weak_ptr<boost::asio::ip::tcp::socket>> open_;
    std::atomic<int> serving_ = 0;
    bool started_ = false;
};

}  // namespace vantorel::server
