/*
 * Checks that a TaskGroup hands a task's error to its handler, but stays silent for cancelled
 * tasks and once the group is gone. Tasks progress only while the test runs the io_context, so the
 * test decides what happens before it cancels or destroys the group. The running() count shows
 * which tasks are still unfinished.
 */
#include <gtest/gtest.h>

#include "core/async/TaskGroup.h"
#include "core/models/ContinuousTimer.h"
#include "core/models/ErrorText.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> failWith(std::string message) {
    throw std::runtime_error(message);
    // Never reached, but it makes this function a coroutine, so the error surfaces when the task
    // is awaited and not at the call.
    co_return;
}

asio::awaitable<void> sleepLong(asio::any_io_executor executor) {
    ContinuousTimer timer(executor, 1h);
    co_await timer.async_wait(asio::use_awaitable);
}

TEST(TaskGroup, AFailingTaskReachesTheHandlerAndACancelledOneDoesNot) {
    asio::io_context context;
    std::vector<std::string> failures;
    TaskGroup group(context.get_executor(),
                    [&](std::exception_ptr error) { failures.push_back(errorDescription(error)); });
    group.spawn([] { return failWith("capture restart failed"); });
    group.spawn([executor = context.get_executor()] { return sleepLong(executor); });
    context.run_for(50ms);
    // A context that has run out of work stays stopped, and run_for would return at once without
    // this.
    context.restart();
    EXPECT_EQ(group.running(), 1u);
    group.cancelAll();
    // Cancellation takes effect only as the context runs: the hour-long wait is aborted here and
    // the count drops from 1 to 0.
    context.run_for(1s);
    EXPECT_EQ(group.running(), 0u);
    EXPECT_EQ(failures, std::vector<std::string>{"capture restart failed"});
}

TEST(TaskGroup, TasksEndingAfterTheGroupIsGoneReachNoHandler) {
    asio::io_context context;
    // Declared outside the group's scope so that a late handler call would still be counted.
    int calls = 0;
    {
        TaskGroup group(context.get_executor(), [&](std::exception_ptr) { ++calls; });
        group.spawn([] { return failWith("late"); });
    }  // destroyed before the task ran
    context.run_for(1s);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vantorel
