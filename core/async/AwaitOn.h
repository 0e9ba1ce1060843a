#pragma once
// awaitOn: run a coroutine on another executor (normally an actor's strand) and await
// its result from the calling coroutine, with the caller's cancellation reaching it.
//
// Awaiting `co_spawn(strand, op, use_awaitable)` directly is not safe when the caller
// can be cancelled: Boost.Asio 1.81 forwards the cancellation by dispatching a call
// to a signal that lives inside the caller's cancellation slot. When the operation
// completes on the strand in the same moment, the caller resumes, clears its slot and
// frees that signal before the dispatched call runs on the strand, which then emits
// through freed memory. Here the forwarding signal is shared by the slot handler and
// every dispatched call, so it outlives whichever of them ends last.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace vantorel {

/// Runs `operation` on `executor` and returns its result (or rethrows its failure) in
/// the calling coroutine. A terminal cancellation of the caller is emitted into the
/// operation on `executor`, never on the caller's thread.
template <class T, class Executor>
boost::asio::awaitable<T> awaitOn(Executor executor, boost::asio::awaitable<T> operation) {
    namespace asio = boost::asio;
    auto signal = std::make_shared<asio::cancellation_signal>();
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot callerSlot = state.slot();
    if (callerSlot.is_connected()) {
        // Replaced or cleared when this coroutine's next operation starts or this one
        // completes; the posted emit keeps its own reference to the signal.
        callerSlot.assign([signal, executor](asio::cancellation_type type) {
            asio::dispatch(executor, [signal, type] { signal->emit(type); });
        });
    }
    co_return co_await asio::co_spawn(executor, std::move(operation),
                                      asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

}  // namespace vantorel
