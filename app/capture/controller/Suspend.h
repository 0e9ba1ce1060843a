// suspend(): turns a callback-style platform operation into an awaitable on the main executor.
// `begin` runs at once on the calling coroutine's thread with a copyable `resume`; the first
// call of `resume` (from any thread) completes the await on the main executor with a value or
// an error, later calls do nothing. Cancelling the awaiting coroutine completes it with
// Cancelled right away; a late `resume` is then ignored.
#pragma once

#include "core/models/ErrorText.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vantorel {

struct Done {};

template <typename T>
using Resume = std::function<void(std::exception_ptr, T)>;

template <typename T>
boost::asio::awaitable<T> suspend(boost::asio::any_io_executor mainExecutor, std::function<void(Resume<T>)> begin) {
    namespace asio = boost::asio;
    auto initiation = [&](auto handler) {
        using Handler = decltype(handler);
        struct State {
            std::mutex mutex;
            std::optional<Handler> handler;
        };
        auto state = std::make_shared<State>();
        state->handler.emplace(std::move(handler));
        auto slot = asio::get_associated_cancellation_slot(*state->handler);
        Resume<T> resume = [state, mainExecutor](std::exception_ptr error, T value) {
            std::optional<Handler> taken;
            {
                std::lock_guard guard(state->mutex);
                if (!state->handler) return;
                taken.emplace(std::move(*state->handler));
                state->handler.reset();
            }
            auto executor = asio::get_associated_executor(*taken, mainExecutor);
            asio::post(executor, [h = std::move(*taken), error, value = std::move(value)]() mutable {
                std::move(h)(error, std::move(value));
            });
        };
        if (slot.is_connected())
            slot.assign([resume](asio::cancellation_type) { resume(std::make_exception_ptr(Cancelled{}), T{}); });
        try {
            begin(resume);
        } catch (...) {
            resume(std::current_exception(), T{});
        }
    };
    // use_awaitable rethrows a non-null exception_ptr and otherwise yields the value.
    T value = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
        initiation, asio::use_awaitable);
    co_return value;
}

}  // namespace vantorel
