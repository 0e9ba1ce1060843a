/*
 * Runs each task as a coroutine with its own cancellation signal, kept in a list until the task
 * completes. The list's size is therefore the number of unfinished tasks.
 */
#include "app/capture/controller/TaskGroup.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

namespace vantorel {

namespace asio = boost::asio;

TaskGroup::TaskGroup(asio::any_io_executor executor)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() { cancelAll(); }

void TaskGroup::spawn(std::function<asio::awaitable<void>()> task) {
    // List iterators stay valid while other entries come and go, so the completion handler can
    // erase by iterator.
    auto entry = state_->signals.emplace(state_->signals.end());
    std::weak_ptr<State> weak = state_;
    asio::co_spawn(
        executor_,
        [task = std::move(task)]() -> asio::awaitable<void> { co_await task(); },
        asio::bind_cancellation_slot(entry->slot(), [weak, entry](std::exception_ptr) {
            // Once the group is gone the lock fails, and the iterator into the destroyed list is
            // not used.
            if (auto state = weak.lock()) state->signals.erase(entry);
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
