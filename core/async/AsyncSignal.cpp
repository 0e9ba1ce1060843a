#include "core/async/AsyncSignal.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vantorel {

namespace asio = boost::asio;

void AsyncSignal::notify() {
    for (ContinuousTimer* waiter : waiters_) {
        waiter->cancel();
    }
}

asio::awaitable<void> AsyncSignal::waitUntil(ContinuousClock::time_point deadline) {
    ContinuousTimer timer(executor_, deadline);
    // Registered for exactly the timer's life, also when the frame is destroyed
    // without resuming (its executor shut down).
    struct Registration {
        std::vector<ContinuousTimer*>& waiters;
        ContinuousTimer* timer;
        ~Registration() { std::erase(waiters, timer); }
    };
    waiters_.push_back(&timer);
    const Registration registration{waiters_, &timer};
    boost::system::error_code ec;
    // A notify(), the deadline and a cancellation all end the wait without throwing
    // here; only the cancellation is an error for the caller.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

}  // namespace vantorel
