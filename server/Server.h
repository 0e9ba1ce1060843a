// The session server process: owns the configuration, the account store, the
// room registry, the connection registry, the HTTP surface and the listener.
// The relay runs on one io_context served by `threads` network threads
// ("server.net"); every connection is a coroutine on a strand of its own (its
// socket, reads, writes and timers), each room serialises itself with its own
// lock, and the registries lock their maps. Password hashing has its own
// thread ("server.kdf") and the account database its own ("server.db": one for
// SQLite, one per pooled connection for PostgreSQL), so neither a slow hash nor
// a locked or distant database holds up the relay. Construct,
// start() and stop() from one controlling thread.
#pragma once

#include "core/async/OpenCount.h"
#include "server/AccountStore.h"
#include "server/ConnectionRegistry.h"
#include "server/HttpApi.h"
#include "server/Metrics.h"
#include "server/MetricsEndpoint.h"
#include "server/RoomRegistry.h"
#include "server/ServerConfig.h"
#include "server/StaticFiles.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel {
class TcpOrTlsStream;
}

namespace vantorel::server {

class AdminSocket;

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

    // Takes no new rooms from now on (hosts are told "draining"); the running
    // rooms go on until they end or `config().drainTime` has passed, after
    // which drainFinished() is true and the owner calls stop(). Thread-safe.
    void drain();
    bool draining() const { return rooms_.draining(); }
    bool drainFinished() const;

    // The metrics listener's port (0 when it is off).
    std::uint16_t metricsPort() const;
    // The gauges the metrics read at a scrape.
    Metrics::Gauges gauges() const;
    // One command of the operator's local socket ("rooms", "end-room ID",
    // "drain"): its output; std::invalid_argument for a refusal.
    std::string adminCommand(std::string_view command);
    // Runs `f` on a network thread soon (the watchdog's proof that they turn).
    void postToNetwork(std::function<void()> f) { post(std::move(f)); }

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https), for local clients and the log.
    std::string localUrl() const;
    const ServerConfig& config() const { return config_; }

    // The live rooms (thread-safe, like the rooms themselves).
    RoomRegistry& rooms() { return rooms_; }
    // How many network threads run the relay.
    unsigned threads() const { return threads_; }

    // Runs `f` on one of the network threads and waits for it (tests and
    // tools): it may use the registry and the rooms, as a connection does.
    template <class F>
    auto call(F f) -> decltype(f());

private:
    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> serve(TcpOrTlsStream stream, std::uint64_t id, std::string client, bool viaProxy);
    void runNetwork();
    // What the metrics listener reads (ServerOperations.cpp).
    MetricsEndpoint::Sources metricsSources();
    void post(std::function<void()> f);

    ServerConfig config_;
    boost::asio::io_context net_;
    boost::asio::io_context kdf_;
    boost::asio::io_context storage_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> netWork_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> kdfWork_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> storageWork_;
    std::optional<boost::asio::ssl::context> tls_;
    std::unique_ptr<AccountStore> accounts_;
    StaticFiles files_;
    RoomRegistry rooms_;
    HttpApi api_;
    ConnectionRegistry connections_;
    std::unique_ptr<MetricsEndpoint> metricsEndpoint_;
    std::unique_ptr<AdminSocket> admin_;
    std::atomic<std::chrono::steady_clock::rep> drainDeadline_ = 0;
    // On a strand of its own: the accept loop and stop() take turns on it.
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::optional<boost::asio::ip::address> proxy_;
    unsigned threads_ = 1;
    std::atomic<unsigned> netRunning_ = 0;
    // WebSockets being served: stop() lets them say goodbye before it closes them.
    OpenCount sockets_;
    std::promise<void> netDone_;
    std::vector<std::jthread> netThreads_;
    std::jthread kdfThread_;
    // As many as the store takes calls at once (SQLite one, PostgreSQL its pool).
    std::vector<std::jthread> storageThreads_;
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
