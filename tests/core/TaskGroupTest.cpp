/*
 * Drives coroutines on a local io_context to check which task endings reach a TaskGroup's error
 * handler and what cancelling a reader does to an EventStream. Small coroutines fail, sleep or
 * read a stream, and report into variables on the test's stack. The test thread runs the context
 * itself, so those variables need no lock, but they must outlive the coroutines that write to
 * them.
 */
#include <gtest/gtest.h>

#include "core/async/TaskGroup.h"
#include "core/async/TaskHandle.h"
#include "core/connection/EventStream.h"
#include "core/models/ContinuousTimer.h"
#include "core/models/ErrorText.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> failWith(std::string message) {
    throw std::runtime_error(message);
    // Never reached, but it makes this a coroutine: the exception surfaces when the task is
    // awaited, not in the call that creates it.
    co_return;
}

asio::awaitable<void> sleepLong(asio::any_io_executor executor) {
    // An hour is far beyond the test's run time, so only cancellation can end this task.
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
    // A context that ran out of work stays stopped, and would run nothing more without this.
    context.restart();
    // Two were spawned and the failed one has left the count, so the sleeper remains.
    EXPECT_EQ(group.running(), 1u);
    group.cancelAll();
    context.run_for(1s);
    EXPECT_EQ(group.running(), 0u);
    EXPECT_EQ(failures, std::vector<std::string>{"capture restart failed"});
}

TEST(TaskGroup, TasksEndingAfterTheGroupIsGoneReachNoHandler) {
    asio::io_context context;
    // Declared outside the block so that a late handler call would still count into a live
    // variable.
    int calls = 0;
    {
        TaskGroup group(context.get_executor(), [&](std::exception_ptr) { ++calls; });
        group.spawn([] { return failWith("late"); });
    }  // destroyed before the task ran
    context.run_for(1s);
    EXPECT_EQ(calls, 0);
}

// The stream is held by value, so the coroutine's frame keeps it alive across waits; `seen` is
// only borrowed.
asio::awaitable<void> consumeAll(std::shared_ptr<EventStream<int>> stream, std::vector<std::string>* seen) {
    for (;;) {
        try {
            std::optional<int> value = co_await stream->next();
            if (!value) {
                seen->push_back("finished");
                co_return;
            }
            seen->push_back(std::to_string(*value));
        } catch (...) {
            seen->push_back(isCancellation(std::current_exception()) ? "cancelled" : "failed");
            co_return;
        }
    }
}

// Runs `context` until `done` holds (false after 10 s).
bool runStreamUntil(asio::io_context& context, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        context.restart();
        // The short slice lets the loop recheck the condition and the deadline even when no
        // handler is ready.
        context.run_one_for(5ms);
    }
    return done();
}

// A consumer's owner cancels it to let go of what it holds (the model's event consumer holds
// the connection): a wait on the stream must end then, and leave what comes later queued.
TEST(EventStreamWait, ACancelledConsumerStopsWaitingAndLosesNothing) {
    asio::io_context context;
    auto stream = std::make_shared<EventStream<int>>();
    std::vector<std::string> seen;
    const TaskHandle consumer = TaskHandle::spawn(context.get_executor(), consumeAll(stream, &seen));
    stream->yield(1);
    ASSERT_TRUE(runStreamUntil(context, [&] { return !seen.empty(); }));
    ASSERT_EQ(seen, std::vector<std::string>{"1"});
    asio::post(context, [&] { consumer.cancel(); });
    EXPECT_TRUE(runStreamUntil(context, [&] { return consumer.done(); })) << "the wait never ended";
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "cancelled"}));

    // Nobody is waiting now, so the value must stay queued for the next consumer.
    stream->yield(2);
    std::vector<std::string> later;
    const TaskHandle next = TaskHandle::spawn(context.get_executor(), consumeAll(stream, &later));
    stream->finish();
    EXPECT_TRUE(runStreamUntil(context, [&] { return next.done(); }));
    EXPECT_EQ(later, (std::vector<std::string>{"2", "finished"}));
}

}  // namespace
}  // namespace vantorel
