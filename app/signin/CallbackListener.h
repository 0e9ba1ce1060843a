#pragma once
// CallbackListener: the one-shot loopback listener of a browser sign-in. It
// listens on 127.0.0.1 at a port the system picks, answers each callback
// connection once, and hands out the first valid one-time code.
//
// Call on the main executor only; that executor must be single-threaded (an
// io_context run by one thread, or a strand) and able to run sockets. The
// listener, its connections and its tasks live in this object, which is
// shared by the tasks; stop() cancels them all and waits until they ended.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/models/ContinuousTimer.h"

namespace vantorel {

class CallbackListener : public std::enable_shared_from_this<CallbackListener> {
public:
    // Open connections beyond this many are closed at once.
    static constexpr std::size_t maxConnections = 16;

    // Binds 127.0.0.1 on a system-chosen port and listens. Throws
    // boost::system::system_error when the listener cannot be created.
    explicit CallbackListener(boost::asio::any_io_executor executor);
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    // The bound port, or none when the system reports none.
    std::optional<std::uint16_t> port() const;

    // Starts accepting, and the time-out after which waiting fails with
    // LoginError::timedOut(). Call once.
    void start(std::chrono::nanoseconds timeout);

    // Ends the wait with `failure` unless it has ended already.
    void fail(std::exception_ptr failure);

    // The first valid code. Throws the failure that ended the wait, or
    // Cancelled when the waiting coroutine is cancelled.
    boost::asio::awaitable<std::string> firstCode();

    // Cancels the time-out, closes the listener and every open connection,
    // and waits until every task has ended. Safe to call more than once.
    boost::asio::awaitable<void> stop();

    // Open callback connections (for tests and diagnostics).
    std::size_t openConnections() const noexcept { return connections_.size(); }

private:
    using Socket = boost::asio::ip::tcp::socket;

    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> readRequest(std::uint64_t id, std::shared_ptr<Socket> socket,
                                             std::optional<std::uint16_t> port);
    boost::asio::awaitable<void> expireAfter(std::chrono::nanoseconds timeout);
    void spawn(boost::asio::awaitable<void> task);
    void done(std::uint64_t id, std::optional<std::string> code);
    void finish(std::optional<std::string> code, std::exception_ptr failure);
    void wake();

    boost::asio::any_io_executor executor_;
    boost::asio::ip::tcp::acceptor acceptor_;
    ContinuousTimer timeout_;
    boost::asio::steady_timer wakeUp_;  // never expires; cancelled to wake a waiter
    std::map<std::uint64_t, std::shared_ptr<Socket>> connections_;
    std::uint64_t nextConnection_ = 0;
    std::size_t runningTasks_ = 0;
    bool stopped_ = false;
    bool finished_ = false;
    std::optional<std::string> code_;
    std::exception_ptr failure_;
};

}  // namespace vantorel
