#include "core/async/AsyncFlag.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorel {

namespace asio = boost::asio;

AsyncFlag::AsyncFlag(const asio::any_io_executor& executor) : timer_(executor, asio::steady_timer::time_point::max()) {}

void AsyncFlag::set() {
    if (set_) {
        return;
    }
    set_ = true;
    timer_.cancel();
}

asio::awaitable<void> AsyncFlag::wait() {
    while (!set_) {
        boost::system::error_code ec;
        // A wake-up by set() and a cancellation both end the wait with operation_aborted;
        // a cancelled coroutine throws at its next co_await (throw_if_cancelled).
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
}

}  // namespace vantorel
