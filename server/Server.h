// The session server process: owns the configuration, the account store, the
// room registry, the HTTP surface and the listener, and runs them on one
// network thread ("server.net"), with a thread for password hashing
// ("server.kdf") and one for the account database ("server.db"), so neither
// a slow hash nor a locked database holds up the relay. Every connection is a
// coroutine on the network thread, registered so that stop() can close it and
// counted per client address. Construct, start() and stop() from one
// controlling thread; everything else happens on the network thread.
#pragma once

#include "server/AccountStore.h"
#include "server/HttpApi.h"
#include "server/RoomRegistry.h"
#include "server/ServerConfig.h"
#include "server/StaticFiles.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace vantorel::server {

class Server {
public:
    // Validates the configuration, opens the database and reads the web files.
    // Throws std::invalid_argument / std::runtime_error naming the problem.
    explicit Server(ServerConfig config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the listener and starts the threads. Throws when binding fails.
    void start();
    // Closes the listener, every room and every connection, then joins.
    void stop();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https), for local clients and the log.
    std::string localUrl() const;
    const ServerConfig& config() const { return config_; }

    // The live rooms; use on the network thread only (through call()).
    RoomRegistry& rooms() { return rooms_; }

    // Runs `f` on the network thread and waits for it (tests and tools).
    template <class F>
    auto call(F f) -> decltype(f());

private:
    boost::asio::awaitable<void> acceptLoop();
    template <class Stream>
    boost::asio::awaitable<void> serve(Stream stream, std::uint64_t id, std::string client, bool viaProxy);
    void post(std::function<void()> f);

    ServerConfig config_;
    boost::asio::io_context net_;
    boost::asio::io_context kdf_;
    boost::asio::io_context storage_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> netWork_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> kdfWork_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> storageWork_;
    std::optional<boost::asio::ssl::context> tls_;
    AccountStore accounts_;
    StaticFiles files_;
    RoomRegistry rooms_;
    HttpApi api_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::optional<boost::asio::ip::address> proxy_;
    std::unordered_map<std::uint64_t, std::function<void()>> connections_;
    std::unordered_map<std::string, std::size_t> connectionsByAddress_;
    std::uint64_t nextConnection_ = 0;
    std::promise<void> netDone_;
    std::jthread netThread_;
    std::jthread kdfThread_;
    std::jthread storageThread_;
    bool started_ = false;
    bool stopped_ = false;
};

template <class F>
auto Server::call(F f) -> decltype(f()) {
    using Result = decltype(f());
    std::promise<Result> promise;
    auto future = promise.get_future();
    post([&] {
        try {
            if constexpr (std::is_void_v<Result>) {
                f();
                promise.set_value();
            } else {
                promise.set_value(f());
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
    return future.get();
}

}  // namespace vantorel::server
