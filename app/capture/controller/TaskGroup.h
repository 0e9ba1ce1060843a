// TaskGroup: owns the coroutines an object starts on the main executor so that each can be
// cancelled (all at once when the group goes away) and each completion is observed.
// Main executor only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <cstddef>
#include <functional>
#include <list>
#include <vector>
#include <memory>

namespace vantorel {

class TaskGroup {
public:
    explicit TaskGroup(boost::asio::any_io_executor executor);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `task()` on the executor. An exception that ends the task is dropped: tasks
    // report their failures through their owner's callbacks before they end.
    void spawn(std::function<boost::asio::awaitable<void>()> task);
    void cancelAll();
    std::size_t running() const;

private:
    struct State {
        std::list<boost::asio::cancellation_signal> signals;
    };
    boost::asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

}  // namespace vantorel
