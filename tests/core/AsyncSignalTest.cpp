#include <gtest/gtest.h>

#include "core/async/AsyncSignal.h"
#include "core/async/TaskHandle.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <optional>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = ContinuousClock;

struct Outcome {
    std::optional<Clock::time_point> resumedAt;
    bool aborted = false;
};

// Waits once on `signal` and records when (and how) the wait ended.
asio::awaitable<void> waitOnce(AsyncSignal* signal, Clock::time_point deadline, Outcome* outcome) {
    try {
        co_await signal->waitUntil(deadline);
        outcome->resumedAt = Clock::now();
    } catch (const boost::system::system_error& error) {
        outcome->aborted = error.code() == asio::error::operation_aborted;
    }
}

class AsyncSignalTest : public ::testing::Test {
protected:
    // Runs the context until every started wait has ended (bounded, so a wait that is
    // never woken fails the test instead of hanging it).
    void runUntilDone(std::initializer_list<const TaskHandle*> tasks) {
        const auto limit = Clock::now() + 20s;
        auto allDone = [&] {
            for (const TaskHandle* task : tasks) {
                if (!task->done()) return false;
            }
            return true;
        };
        while (!allDone() && Clock::now() < limit) {
            context.run_for(10ms);
            context.restart();
        }
        ASSERT_TRUE(allDone()) << "a wait did not end";
    }

    asio::io_context context;
    asio::any_io_executor strand = asio::make_strand(context);
    AsyncSignal signal{strand};
};

TEST_F(AsyncSignalTest, NotifyWakesEveryWaiterLongBeforeItsDeadline) {
    Outcome first;
    Outcome second;
    const auto start = Clock::now();
    TaskHandle a = TaskHandle::spawn(strand, waitOnce(&signal, start + 1h, &first));
    TaskHandle b = TaskHandle::spawn(strand, waitOnce(&signal, start + 2h, &second));
    context.run_for(50ms);  // both are waiting now
    context.restart();
    asio::post(strand, [&] { signal.notify(); });
    runUntilDone({&a, &b});
    ASSERT_TRUE(first.resumedAt && second.resumedAt);
    EXPECT_LT(*first.resumedAt - start, 1min);
    EXPECT_LT(*second.resumedAt - start, 1min);
}

TEST_F(AsyncSignalTest, AWaitEndsAtItsDeadlineAndAnEarlierNotifyIsNotRemembered) {
    asio::post(strand, [&] { signal.notify(); });  // nobody waits yet: no effect on later waits
    context.run();
    context.restart();
    Outcome outcome;
    const auto start = Clock::now();
    TaskHandle task = TaskHandle::spawn(strand, waitOnce(&signal, start + 150ms, &outcome));
    runUntilDone({&task});
    ASSERT_TRUE(outcome.resumedAt);
    EXPECT_GE(*outcome.resumedAt - start, 150ms);
}

TEST_F(AsyncSignalTest, CancellingTheWaiterEndsItWithOperationAborted) {
    Outcome outcome;
    TaskHandle task = TaskHandle::spawn(strand, waitOnce(&signal, Clock::now() + 1h, &outcome));
    context.run_for(50ms);
    context.restart();
    asio::post(strand, [&] { task.cancel(); });
    runUntilDone({&task});
    EXPECT_TRUE(outcome.aborted);
    EXPECT_FALSE(outcome.resumedAt);
    // The ended wait is no longer registered: notifying afterwards touches nothing.
    asio::post(strand, [&] { signal.notify(); });
    context.run();
}

}  // namespace
}  // namespace vantorel
