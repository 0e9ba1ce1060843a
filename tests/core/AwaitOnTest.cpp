#include <gtest/gtest.h>

#include "core/async/AwaitOn.h"
#include "core/async/TaskHandle.h"
#include "core/models/ErrorText.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A caller on `main` awaiting work on a strand of `network`, which runs on its own thread.
struct TwoExecutors : ::testing::Test {
    ~TwoExecutors() override {
        work.reset();
        network.stop();
        thread.join();
    }

    // Waits until everything posted to the network thread so far has run.
    void drainNetwork() {
        std::promise<void> drained;
        asio::post(strand, [&] { drained.set_value(); });
        drained.get_future().wait();
    }

    template <class Condition>
    bool runMainUntil(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            main.restart();
            main.run_for(5ms);
        }
        return true;
    }

    asio::io_context main;
    asio::io_context network;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{network.get_executor()};
    asio::strand<asio::io_context::executor_type> strand = asio::make_strand(network);
    std::thread thread{[this] { network.run(); }};
};

asio::awaitable<int> answer(std::atomic<bool>& ran) {
    ran = true;
    co_return 42;
}

asio::awaitable<void> awaitAnswer(asio::strand<asio::io_context::executor_type> strand, std::atomic<bool>& ran,
                                  std::optional<int>& result) {
    result = co_await awaitOn(strand, answer(ran));
}

TEST_F(TwoExecutors, TheResultComesBackToTheCaller) {
    std::atomic<bool> ran = false;
    std::optional<int> result;
    const TaskHandle task = TaskHandle::spawn(main.get_executor(), awaitAnswer(strand, ran, result));
    ASSERT_TRUE(runMainUntil([&] { return task.done(); }));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(task.failure(), nullptr);
}

asio::awaitable<void> waitForever(asio::strand<asio::io_context::executor_type> strand, std::atomic<bool>& onStrand) {
    asio::steady_timer timer(strand, 1h);
    onStrand = strand.running_in_this_thread();
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> awaitForever(asio::strand<asio::io_context::executor_type> strand, std::atomic<bool>& onStrand) {
    co_await awaitOn(strand, waitForever(strand, onStrand));
}

TEST_F(TwoExecutors, CancellingTheCallerCancelsTheOperationOnItsStrand) {
    std::atomic<bool> onStrand = false;
    const TaskHandle task = TaskHandle::spawn(main.get_executor(), awaitForever(strand, onStrand));
    ASSERT_TRUE(runMainUntil([&] { return onStrand.load(); }));
    task.cancel();
    ASSERT_TRUE(runMainUntil([&] { return task.done(); }));
    EXPECT_TRUE(isCancellation(task.failure()));
}

// Holds the network thread inside one handler until released.
class NetworkHold {
public:
    explicit NetworkHold(asio::io_context& network) {
        std::future<void> holding = holding_.get_future();
        asio::post(network, [this, released = release_.get_future()] {
            holding_.set_value();
            released.wait();
        });
        holding.wait();
    }
    ~NetworkHold() { release_.set_value(); }

private:
    std::promise<void> holding_;
    std::promise<void> release_;
};

// The cancellation arrives after the operation finished on the strand but before its
// result reached the caller: the caller resumes and drops its cancellation slot while
// the forwarded cancellation still waits to run on the network thread. When it runs,
// it must reach nothing: in particular not the next call the same thread has started.
TEST_F(TwoExecutors, ACancellationCrossingTheResultReachesNoOtherCall) {
    std::atomic<bool> ran = false;
    std::optional<int> result;
    std::optional<NetworkHold> hold;
    hold.emplace(network);
    const TaskHandle first = TaskHandle::spawn(main.get_executor(), awaitAnswer(strand, ran, result));
    main.poll();  // starts the task, which hands the operation to the held strand
    // Cancelled from a handler on the main executor, as the application cancels its tasks.
    asio::post(main, [&] {
        hold.reset();  // the operation runs and ends
        while (!ran) std::this_thread::yield();
        // The operation's end takes one more turn of the strand: after two drains its
        // result is queued for the main executor, behind this handler.
        drainNetwork();
        drainNetwork();
        hold.emplace(network);
        first.cancel();  // forwarded to the strand, queued behind the held network thread
    });
    ASSERT_TRUE(runMainUntil([&] { return first.done(); }));
    EXPECT_EQ(result, 42);

    std::atomic<bool> onStrand = false;
    const TaskHandle second = TaskHandle::spawn(main.get_executor(), awaitForever(strand, onStrand));
    main.poll();
    hold.reset();  // the forwarded cancellation runs now, after the first caller moved on
    ASSERT_TRUE(runMainUntil([&] { return onStrand.load(); }));
    drainNetwork();
    main.restart();
    main.run_for(50ms);
    EXPECT_FALSE(second.done()) << "the second call was cancelled by the first call's cancellation";
    second.cancel();
    ASSERT_TRUE(runMainUntil([&] { return second.done(); }));
}

}  // namespace
}  // namespace vantorel
