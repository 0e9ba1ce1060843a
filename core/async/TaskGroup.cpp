#include "core/async/TaskGroup.h"

#include "core/models/ErrorText.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include <vector>

namespace vantorel {

namespace asio = boost::asio;

TaskGroup::TaskGroup(asio::any_io_executor executor, FailureHandler onFailure)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {
    state_->onFailure = std::move(onFailure);
}

TaskGroup::~TaskGroup() {
    // Tasks may complete after this; their completions keep the state (and the
    // cancellation signals their slots point into) alive, but no longer report.
    state_->onFailure = nullptr;
    cancelAll();
}

void TaskGroup::spawn(std::function<asio::awaitable<void>()> task) {
    auto entry = state_->signals.emplace(state_->signals.end());
    // co_spawn keeps the function object, and with it `task`, alive until the
    // coroutine it returns has finished.
    asio::co_spawn(
        executor_, [task = std::move(task)]() -> asio::awaitable<void> { co_await task(); },
        asio::bind_cancellation_slot(entry->slot(), [state = state_, entry](std::exception_ptr failure) {
            state->signals.erase(entry);
            if (failure && !isCancellation(failure) && state->onFailure) state->onFailure(failure);
        }));
}

void TaskGroup::cancelAll() {
    // Emitting may complete a task on the spot, which erases its entry: walk a snapshot.
    std::vector<asio::cancellation_signal*> signals;
    for (auto& signal : state_->signals) signals.push_back(&signal);
    for (auto* signal : signals) signal->emit(asio::cancellation_type::terminal);
}

std::size_t TaskGroup::running() const { return state_->signals.size(); }

}  // namespace vantorel
