#pragma once
// CallbackListener: the one-shot loopback listener of a browser sign-in. It
// listens on 127.0.0.1 at a port the system picks and answers each callback
// connection once. Any local process can connect to the port, so a callback
// ends the sign-in only when it carries this sign-in's secret state and the
// server accepts its code (the redemption): anything else is answered and the
// listener keeps waiting. A connection must send its request head within the
// read deadline; when all slots are taken by connections still sending, the
// oldest of them is dropped to make room for a new one.
//
// Call on the main executor only; that executor must be single-threaded (an
// io_context run by one thread, or a strand) and able to run sockets. The
// listener, its connections and its tasks live in this object, which is
// shared by the tasks; stop() cancels them all and waits until they ended.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/models/ContinuousTimer.h"

namespace vantorel {

class CallbackListener : public std::enable_shared_from_this<CallbackListener> {
public:
    // Open connections at most; a new one beyond makes room by dropping the
    // oldest that has not sent its whole request head.
    static constexpr std::size_t maxConnections = 16;
    // How long a connection may take to send its request head.
    static constexpr std::chrono::seconds defaultReadDeadline{10};

    // What became of a code the server was asked about.
    struct Redemption {
        // The sign-in's result (the device token): it ends the wait. None: the
        // server did not accept the code, and the listener keeps waiting.
        std::optional<std::string> result;
        // The account signed in, shown to the browser; empty when unknown.
        std::string account;
    };
    // Asks the server about the code of a callback that carried the state. A
    // failure it throws ends the sign-in with that failure.
    using Redeem = std::function<boost::asio::awaitable<Redemption>(std::string code)>;

    // Binds 127.0.0.1 on a system-chosen port and listens. Throws
    // boost::system::system_error when the listener cannot be created.
    CallbackListener(boost::asio::any_io_executor executor, std::string state, Redeem redeem,
                     std::chrono::nanoseconds readDeadline = defaultReadDeadline);
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    // The bound port, or none when the system reports none.
    std::optional<std::uint16_t> port() const;

    // Starts accepting, and the time-out after which waiting fails with
    // LoginError::timedOut(). Call once.
    void start(std::chrono::nanoseconds timeout);

    // Ends the wait with `failure` unless it has ended already.
    void fail(std::exception_ptr failure);

    // The first redemption's result. Throws the failure that ended the wait,
    // or Cancelled when the waiting coroutine is cancelled.
    boost::asio::awaitable<std::string> firstCode();

    // Cancels the time-out, closes the listener and every open connection,
    // and waits until every task has ended. Safe to call more than once.
    boost::asio::awaitable<void> stop();

    // Open callback connections (for tests and diagnostics).
    std::size_t openConnections() const noexcept { return connections_.size(); }

private:
    using Socket = boost::asio::ip::tcp::socket;
    struct Connection {
        std::shared_ptr<Socket> socket;
        std::shared_ptr<boost::asio::steady_timer> deadline;  // closes the socket when the head is late
        bool reading = true;                                  // still sending its request head
    };

    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> readRequest(std::uint64_t id, std::shared_ptr<Socket> socket,
                                             std::optional<std::uint16_t> port);
    boost::asio::awaitable<Redemption> redeem(std::string code);
    bool makeRoom();
    boost::asio::awaitable<void> expireAfter(std::chrono::nanoseconds timeout);
    void spawn(boost::asio::awaitable<void> task);
    void done(std::uint64_t id, std::optional<std::string> result, std::exception_ptr failure = nullptr);
    void finish(std::optional<std::string> code, std::exception_ptr failure);
    void wake();

    boost::asio::any_io_executor executor_;
    std::string state_;
    Redeem redeem_;
    std::chrono::nanoseconds readDeadline_;
    boost::asio::ip::tcp::acceptor acceptor_;
    ContinuousTimer timeout_;
    boost::asio::steady_timer wakeUp_;  // never expires; cancelled to wake a waiter
    std::map<std::uint64_t, Connection> connections_;  // by age: ids only grow
    boost::asio::cancellation_signal redeemCancel_;    // cancels the redemption in flight
    bool redeeming_ = false;
    std::uint64_t nextConnection_ = 0;
    std::size_t runningTasks_ = 0;
    bool stopped_ = false;
    bool finished_ = false;
    std::optional<std::string> code_;
    std::exception_ptr failure_;
};

}  // namespace vantorel
