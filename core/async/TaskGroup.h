// TaskGroup: owns the coroutines an object starts on its executor so that each can be
// cancelled (all at once when the group goes away) and each completion is observed.
// A task that ends with an exception other than its cancellation hands it to the
// group's failure handler; nothing is dropped silently.
// Thread affinity: the executor given to the constructor only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>

namespace vantorel {

class TaskGroup {
public:
    using FailureHandler = std::function<void(std::exception_ptr)>;

    /// `onFailure` runs on the executor, only while the group exists.
    TaskGroup(boost::asio::any_io_executor executor, FailureHandler onFailure);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    /// Starts `task()` on the executor.
    void spawn(std::function<boost::asio::awaitable<void>()> task);
    void cancelAll();
    std::size_t running() const;

private:
    struct State {
        std::list<boost::asio::cancellation_signal> signals;
        FailureHandler onFailure;
    };
    boost::asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

}  // namespace vantorel
