/*
 * Accepts loopback connections, reads one request header from each and turns the first valid one
 * into the sign-in's result. Each task runs through spawn(), which counts it; the time-out, an
 * accept error, fail() and a valid code all meet in finish(), which stores one outcome and wakes
 * firstCode(). stop() closes the I/O and waits on the same timer until the count is zero. The
 * flags and the connection map have no lock, so everything relies on the single-threaded executor.
 */
#include "app/signin/CallbackListener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string_view>

#include "app/signin/CallbackRequest.h"
#include "app/signin/LoginError.h"
#include "core/models/ErrorText.h"

namespace vantorel {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
// Delivers errors as values instead of exceptions, so the tasks can tell a cancelled or closed
// operation from a real failure.
constexpr auto withError = asio::as_tuple(asio::use_awaitable);
}

CallbackListener::CallbackListener(asio::any_io_executor executor)
    : executor_(executor),
      acceptor_(executor),
      timeout_(executor),
      wakeUp_(executor, asio::steady_timer::time_point::max()) {
    const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor_.open(loopback.protocol());
    acceptor_.bind(loopback);
    acceptor_.listen();
}

std::optional<std::uint16_t> CallbackListener::port() const {
    boost::system::error_code ec;
    const tcp::endpoint local = acceptor_.local_endpoint(ec);
    if (ec || local.port() == 0) return std::nullopt;
    return local.port();
}

// The object must already be owned by a shared_ptr, since spawn() calls shared_from_this().
void CallbackListener::start(std::chrono::nanoseconds timeout) {
    spawn(expireAfter(timeout));
    spawn(acceptLoop());
}

void CallbackListener::fail(std::exception_ptr failure) { finish(std::nullopt, std::move(failure)); }

// The count rises before the task can run, so stop() never misses one. `self` in the completion
// handler keeps the listener alive until the task has ended, which lets the coroutines use `this`.
void CallbackListener::spawn(asio::awaitable<void> task) {
    ++runningTasks_;
    asio::co_spawn(executor_, std::move(task), [self = shared_from_this()](std::exception_ptr error) {
        --self->runningTasks_;
        // The tasks handle their own I/O errors; anything else ends the wait.
        if (error) self->finish(std::nullopt, error);
        self->wake();
    });
}

// Cancelling ends a pending wait but is lost when nobody waits yet, so waiters test their
// condition before each wait.
void CallbackListener::wake() { wakeUp_.cancel(); }

void CallbackListener::finish(std::optional<std::string> code, std::exception_ptr failure) {
    if (finished_) return;  // only the first code or failure counts
    finished_ = true;
    code_ = std::move(code);
    failure_ = std::move(failure);
    wake();
}

// A refused request passes no code and leaves the listener waiting for the next connection.
void CallbackListener::done(std::uint64_t id, std::optional<std::string> code) {
    connections_.erase(id);
    if (code) finish(std::move(code), nullptr);
}

asio::awaitable<void> CallbackListener::expireAfter(std::chrono::nanoseconds timeout) {
    timeout_.expires_after(timeout);
    const auto [ec] = co_await timeout_.async_wait(withError);
    // An error here means the timer was cancelled, as stop() does, and is no time-out.
    if (!ec && !stopped_) finish(std::nullopt, std::make_exception_ptr(LoginError::timedOut()));
}

asio::awaitable<void> CallbackListener::acceptLoop() {
    for (;;) {
        auto socket = std::make_shared<Socket>(executor_);
        const auto [ec] = co_await acceptor_.async_accept(*socket, withError);
        // Tested before `ec`, because stop() closes the acceptor and the resulting error must not
        // count as a failure.
        if (stopped_) co_return;
        if (ec == asio::error::connection_aborted) continue;  // the peer left before we took it
        if (ec) {
            finish(std::nullopt, std::make_exception_ptr(boost::system::system_error(ec)));
            co_return;
        }
        // With 16 connections open the 17th is closed unanswered; accepting goes on.
        if (connections_.size() >= maxConnections) {
            boost::system::error_code ignored;
            socket->close(ignored);
            continue;
        }
        const std::uint64_t id = nextConnection_++;
        // The map shares the socket with its reader so that stop() can close it and end a pending
        // read.
        connections_.emplace(id, socket);
        spawn(readRequest(id, socket, port()));
    }
}

asio::awaitable<void> CallbackListener::readRequest(std::uint64_t id, std::shared_ptr<Socket> socket,
                                                    std::optional<std::uint16_t> port) {
    boost::system::error_code ignored;
    std::string buffer(CallbackRequest::maxHeaderBytes, '\0');
    std::size_t filled = 0;
    std::size_t headerEnd = std::string_view::npos;
    for (;;) {
        const auto [ec, got] =
            co_await socket->async_read_some(asio::buffer(buffer.data() + filled, buffer.size() - filled), withError);
        // The blank line may be split between two reads, so the search steps back three bytes. If
        // 10 bytes end in CR LF CR and the next read brings LF, it starts at 7 and finds the end
        // there.
        const std::size_t searchFrom = filled >= 3 ? filled - 3 : 0;
        filled += got;
        headerEnd = std::string_view(buffer.data(), filled).find("\r\n\r\n", searchFrom);
        if (headerEnd != std::string_view::npos) break;
        // The peer finished, failed, or filled the buffer without ending its header.
        if (ec || filled >= CallbackRequest::maxHeaderBytes) {
            socket->close(ignored);
            done(id, std::nullopt);
            co_return;
        }
    }

    std::optional<std::string> code = CallbackRequest::code(std::string_view(buffer.data(), headerEnd), port);
    const std::string answer = CallbackRequest::answer(code.has_value());
    // Sent or not, the connection ends here.
    const auto [sendError, sent] = co_await asio::async_write(*socket, asio::buffer(answer), withError);
    (void)sendError;
    (void)sent;
    socket->shutdown(Socket::shutdown_send, ignored);
    socket->close(ignored);
    // Reported only after the answer was sent, because finishing leads to stop(), which closes the
    // sockets still in the map.
    done(id, std::move(code));
}

asio::awaitable<std::string> CallbackListener::firstCode() {
    // The loop absorbs wake-ups meant for others, such as a task that ended. Only one coroutine
    // may wait at a time: setting the expiry cancels the wait already pending.
    while (!finished_) {
        wakeUp_.expires_at(asio::steady_timer::time_point::max());
        const auto [ignored] = co_await wakeUp_.async_wait(withError);
        (void)ignored;
        // An outcome beats a cancellation that arrives with it.
        if (finished_) break;
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) throw Cancelled();
    }
    if (failure_) std::rethrow_exception(failure_);
    co_return *code_;
}

asio::awaitable<void> CallbackListener::stop() {
    if (!stopped_) {
        stopped_ = true;
        boost::system::error_code ignored;
        timeout_.cancel();
        acceptor_.close(ignored);
        // Entries stay in the map here; each reader removes its own through done() once its
        // operation has failed.
        for (auto& [id, socket] : connections_) socket->close(ignored);
    }
    // Also runs on a repeated call, which therefore waits for the remaining tasks too.
    while (runningTasks_ > 0) {
        wakeUp_.expires_at(asio::steady_timer::time_point::max());
        const auto [ignored] = co_await wakeUp_.async_wait(withError);
        (void)ignored;
        if (runningTasks_ == 0) break;
        // Cancelled again while cleaning up: stop waiting; every task's I/O is
        // already cancelled and they end on their own.
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
}

}  // namespace vantorel
