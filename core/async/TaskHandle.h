#pragma once
// TaskHandle: the owner's grip on one spawned coroutine. spawn() starts it on an
// executor (normally the owner's strand), cancel() emits terminal cancellation into
// it, wait() awaits its completion. Every coroutine of the connection is spawned
// through this, so each has an owner that can cancel it and observe its end.
// Thread affinity: spawn, cancel, done and wait on the task's executor only.
// Lifetime: the handle may be dropped while the task runs; the task keeps its shared
// state alive until it completes.

#include "core/async/AsyncFlag.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace vantorel {

/// True once the coroutine owning `state` has been asked to stop. Use as
/// `taskCancelled(co_await asio::this_coro::cancellation_state)`: reading the state is
/// the one co_await that does not throw in a cancelled coroutine.
inline bool taskCancelled(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
}

class TaskHandle {
public:
    TaskHandle() = default;

    /// Starts `factory()` (a callable returning awaitable<void>) as a new coroutine on
    /// `executor`. The coroutine begins running only after the caller yields.
    template <class Factory>
        requires std::is_invocable_v<Factory&>
    static TaskHandle spawn(const boost::asio::any_io_executor& executor, Factory&& factory) {
        auto state = std::make_shared<State>(executor);
        boost::asio::co_spawn(
            executor, std::forward<Factory>(factory),
            boost::asio::bind_cancellation_slot(state->signal.slot(),
                                                [state](std::exception_ptr failure) { state->complete(failure); }));
        return TaskHandle(std::move(state));
    }

    /// Starts an already created coroutine on `executor`. Prefer this inside coroutines:
    /// arguments reach the new coroutine as by-value parameters rather than lambda
    /// captures of the caller's parameters.
    static TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> coroutine) {
        auto state = std::make_shared<State>(executor);
        boost::asio::co_spawn(
            executor, std::move(coroutine),
            boost::asio::bind_cancellation_slot(state->signal.slot(),
                                                [state](std::exception_ptr failure) { state->complete(failure); }));
        return TaskHandle(std::move(state));
    }

    /// Requests terminal cancellation; no effect on an empty handle or a finished task.
    void cancel() const;
    /// True once the coroutine has returned or thrown (also true for an empty handle).
    bool done() const noexcept;
    /// Returns when the task has completed; never rethrows its failure. Throws
    /// operation_aborted when the awaiting coroutine itself is cancelled.
    boost::asio::awaitable<void> wait() const;
    /// The exception the task ended with, if any (after done()).
    std::exception_ptr failure() const noexcept;

    explicit operator bool() const noexcept { return state_ != nullptr; }
    /// Identity: two handles are equal when they refer to the same task.
    bool operator==(const TaskHandle& other) const noexcept { return state_ == other.state_; }

private:
    struct State {
        explicit State(const boost::asio::any_io_executor& executor) : finished(executor) {}
        void complete(std::exception_ptr error) {
            failure = std::move(error);
            finished.set();
        }
        boost::asio::cancellation_signal signal;
        AsyncFlag finished;
        std::exception_ptr failure;
    };

    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

}  // namespace vantorel
