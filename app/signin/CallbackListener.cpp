/*
 * Waits on a loopback socket for the HTTP callback that completes a sign-in, using coroutines that
 * share one object on one thread. start() spawns the time-out and the accept loop, which gives
 * each connection a table entry, a read deadline and a readRequest() task. That task parses the
 * head, compares the state, asks redeem_ about the code and answers the browser. Results and
 * failures meet in finish(), which keeps the first and wakes firstCode(). stop() closes everything
 * and waits for the spawned tasks to end. No lock guards the shared flags, so the executor must be
 * single-threaded.
 */
#include "app/signin/CallbackListener.h"

#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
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
// Delivers the error code as a tuple element instead of throwing, so a cancelled timer or closed
// socket is handled in line.
constexpr auto withError = asio::as_tuple(asio::use_awaitable);

// Compares without a timing that tells how much of the secret matched.
bool sameSecret(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads a.size() bytes from both arguments, so the sizes must be compared first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

CallbackListener::CallbackListener(asio::any_io_executor executor, std::string state, Redeem redeem,
                                   std::chrono::nanoseconds readDeadline)
    : executor_(executor),
      state_(std::move(state)),
      redeem_(std::move(redeem)),
      readDeadline_(readDeadline),
      acceptor_(executor),
      timeout_(executor),
      wakeUp_(executor, asio::steady_timer::time_point::max()) {
    // Port 0 lets the system pick a free port, which port() reads back after the bind.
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

void CallbackListener::start(std::chrono::nanoseconds timeout) {
    spawn(expireAfter(timeout));
    spawn(acceptLoop());
}

void CallbackListener::fail(std::exception_ptr failure) { finish(std::nullopt, std::move(failure)); }

void CallbackListener::spawn(asio::awaitable<void> task) {
    // Counted before the task is launched, so stop() cannot miss it. The completion handler holds
    // a shared_ptr that keeps the listener alive until the task ends; shared_from_this() therefore
    // needs a listener already owned by a shared_ptr.
    ++runningTasks_;
    asio::co_spawn(executor_, std::move(task), [self = shared_from_this()](std::exception_ptr error) {
        --self->runningTasks_;
        // The tasks handle their own I/O errors; anything else ends the wait.
        if (error) self->finish(std::nullopt, error);
        // Needed after every task, not just a failed one: stop() sleeps until the count reaches
        // zero.
        self->wake();
    });
}

// Ends a pending wait early and has no effect when nobody waits, so waiters must test their
// condition before they sleep.
void CallbackListener::wake() { wakeUp_.cancel(); }

// Callers must supply a code or a failure: firstCode() dereferences code_ when failure_ is null.
void CallbackListener::finish(std::optional<std::string> code, std::exception_ptr failure) {
    if (finished_) return;  // only the first code or failure counts
    finished_ = true;
    code_ = std::move(code);
    failure_ = std::move(failure);
    wake();
}

void CallbackListener::done(std::uint64_t id, std::optional<std::string> result, std::exception_ptr failure) {
    // The entry may already be gone because makeRoom() dropped the connection, so a missing id is
    // normal.
    if (const auto found = connections_.find(id); found != connections_.end()) {
        found->second.deadline->cancel();
        connections_.erase(found);
    }
    if (result || failure) finish(std::move(result), std::move(failure));
}

bool CallbackListener::makeRoom() {
    if (connections_.size() < maxConnections) return true;
    // The oldest connection that has not sent its whole head gives way: a
    // browser sends its request at once, so only idle connections wait long.
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        // Iteration runs from the lowest id, so the first match is the oldest: if only 3 and 5 are
        // still reading, 3 is dropped. Its pending read then fails and its task ends by itself.
        if (!it->second.reading) continue;
        boost::system::error_code ignored;
        it->second.deadline->cancel();
        it->second.socket->close(ignored);
        connections_.erase(it);
        return true;
    }
    return false;
}

asio::awaitable<void> CallbackListener::expireAfter(std::chrono::nanoseconds timeout) {
    timeout_.expires_after(timeout);
    const auto [ec] = co_await timeout_.async_wait(withError);
    // An expiry already queued when stop() cancels the timer still arrives without an error, hence
    // the test of stopped_ as well.
    if (!ec && !stopped_) finish(std::nullopt, std::make_exception_ptr(LoginError::timedOut()));
}

asio::awaitable<void> CallbackListener::acceptLoop() {
    for (;;) {
        auto socket = std::make_shared<Socket>(executor_);
        const auto [ec] = co_await acceptor_.async_accept(*socket, withError);
        // Tested before the error, because stop() closes the acceptor and the resulting error is
        // not a failure of the sign-in.
        if (stopped_) co_return;
        if (ec == asio::error::connection_aborted) continue;  // the peer left before we took it
        if (ec) {
            finish(std::nullopt, std::make_exception_ptr(boost::system::system_error(ec)));
            co_return;
        }
        if (!makeRoom()) {
            boost::system::error_code ignored;
            socket->close(ignored);
            continue;
        }
        const std::uint64_t id = nextConnection_++;
        auto deadline = std::make_shared<asio::steady_timer>(executor_);
        deadline->expires_after(readDeadline_);
        deadline->async_wait([socket](const boost::system::error_code& expired) {
            boost::system::error_code ignored;
            if (!expired) socket->close(ignored);  // its read fails, and the connection ends unanswered
        });
        // Entered before the task is spawned, so readRequest() and done() can find it by id.
        connections_.emplace(id, Connection{socket, std::move(deadline), true});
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
        // The blank line may straddle two reads, so the search backs up three bytes. With 100
        // bytes held that end in CR LF CR, it starts at 97 and matches once the LF arrives.
        const std::size_t searchFrom = filled >= 3 ? filled - 3 : 0;
        filled += got;
        headerEnd = std::string_view(buffer.data(), filled).find("\r\n\r\n", searchFrom);
        // Tested before the error and the size, so a header whose last byte exactly fills the
        // buffer is still accepted.
        if (headerEnd != std::string_view::npos) break;
        // The peer finished, failed, or filled the buffer without ending its header.
        if (ec || filled >= CallbackRequest::maxHeaderBytes) {
            socket->close(ignored);
            done(id, std::nullopt);
            co_return;
        }
    }

    if (const auto found = connections_.find(id); found != connections_.end()) {
        // From here neither the read deadline nor makeRoom() may close the socket, however long
        // the redemption takes.
        found->second.deadline->cancel();
        found->second.reading = false;
    }
    using Outcome = CallbackRequest::Outcome;
    Outcome outcome = Outcome::invalid;
    std::string account;
    std::optional<std::string> result;
    std::exception_ptr failure;
    const auto callback = CallbackRequest::parse(std::string_view(buffer.data(), headerEnd), port);
    // The state is compared before the busy test, so a request without it gets 400 even while a
    // redemption runs.
    if (!callback || !sameSecret(callback->state, state_)) {
        outcome = Outcome::invalid;  // malformed, or another sign-in's (or a forger's) callback
    } else if (redeeming_ || finished_ || stopped_) {
        outcome = Outcome::busy;
    } else {
        // Nothing suspends between the test above and this line, so only one callback at a time
        // can be redeeming.
        redeeming_ = true;
        try {
            Redemption redeemed = co_await redeem(callback->code);
            if (redeemed.result) {
                outcome = Outcome::signedIn;
                result = std::move(redeemed.result);
                account = std::move(redeemed.account);
            } else {
                outcome = Outcome::refused;
            }
        } catch (...) {
            // A handler cannot co_await, so the exception is kept until the browser has been
            // answered and done() passes it on.
            outcome = Outcome::failed;
            failure = std::current_exception();
        }
        // Cleared after a refusal too, so a later callback can try another code.
        redeeming_ = false;
    }
    const std::string answer = CallbackRequest::answer(outcome, account);
    // Sent or not, the connection ends here; the answer goes out before the
    // result is handed on (which stops the listener).
    const auto [sendError, sent] = co_await asio::async_write(*socket, asio::buffer(answer), withError);
    (void)sendError;
    (void)sent;
    socket->shutdown(Socket::shutdown_send, ignored);
    socket->close(ignored);
    done(id, std::move(result), std::move(failure));
}

asio::awaitable<CallbackListener::Redemption> CallbackListener::redeem(std::string code) {
    // Run as its own task so that stop() can cancel it through redeemCancel_.
    Redemption redeemed = co_await asio::co_spawn(
        executor_, redeem_(std::move(code)), asio::bind_cancellation_slot(redeemCancel_.slot(), asio::use_awaitable));
    co_return redeemed;
}

asio::awaitable<std::string> CallbackListener::firstCode() {
    while (!finished_) {
        // Setting the expiry also cancels any wait pending on this timer, so firstCode() and
        // stop() must not wait at the same time.
        wakeUp_.expires_at(asio::steady_timer::time_point::max());
        const auto [ignored] = co_await wakeUp_.async_wait(withError);
        (void)ignored;
        // Tested before cancellation, so a result that has already arrived wins. Other wake-ups,
        // such as a refused connection's task ending, just loop.
        if (finished_) break;
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) throw Cancelled();
    }
    if (failure_) std::rethrow_exception(failure_);
    co_return *code_;
}

asio::awaitable<void> CallbackListener::stop() {
    if (!stopped_) {
        // Set before anything is cancelled, so that tasks resumed by the cancellation see it and
        // do not report a failure.
        stopped_ = true;
        boost::system::error_code ignored;
        timeout_.cancel();
        acceptor_.close(ignored);
        // Entries are closed but not erased here; each connection's task removes its own through
        // done().
        for (auto& [id, connection] : connections_) {
            connection.deadline->cancel();
            connection.socket->close(ignored);
        }
        if (redeeming_) redeemCancel_.emit(asio::cancellation_type::terminal);
    }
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
