/*
 * Handle operations act on state shared with the running task; an empty handle counts as finished.
 */
#include "core/async/TaskHandle.h"

namespace vantorel {

namespace asio = boost::asio;

void TaskHandle::cancel() const {
    if (state_ && !state_->finished.isSet()) {
        state_->signal.emit(asio::cancellation_type::terminal);
    }
}

bool TaskHandle::done() const noexcept { return !state_ || state_->finished.isSet(); }

asio::awaitable<void> TaskHandle::wait() const {
    if (!state_) {
        co_return;
    }
    // This copy keeps the flag alive if the handle is reassigned or destroyed during the wait.
    auto state = state_;
    co_await state->finished.wait();
}

std::exception_ptr TaskHandle::failure() const noexcept { return state_ ? state_->failure : nullptr; }

}  // namespace vantorel
