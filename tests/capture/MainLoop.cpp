/*
 * Runs an io_context on the caller's thread in slices of up to 5 ms, so that a test can check a
 * condition between them. spawn() starts a coroutine and records its end in a shared Outcome.
 * await() adds the wait for that end.
 */
#include "tests/capture/MainLoop.h"

#include "core/models/ErrorText.h"

#include <gtest/gtest.h>

namespace vantorel::test {

namespace asio = boost::asio;

std::string Outcome::errorText() const {
    // rethrow_exception() needs a non-null pointer, so the empty case must leave first.
    if (!error) return "";
    if (isCancellation(error)) return "<cancelled>";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "<unknown>";
    }
}

bool Outcome::cancelled() const { return error && isCancellation(error); }

bool MainLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // A context that ran out of work stays stopped, and without restart() run_for() would
        // return at once and skip handlers posted since.
        context.restart();
        context.run_for(std::chrono::milliseconds(5));
    }
    return true;
}

void MainLoop::runFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        context.restart();
        context.run_for(std::chrono::milliseconds(5));
    }
}

std::shared_ptr<Outcome> MainLoop::spawn(std::function<asio::awaitable<void>()> task,
                                         asio::cancellation_signal* signal) {
    auto outcome = std::make_shared<Outcome>();
    // The wrapper owns the task, so its captures live as long as the coroutine using them.
    auto body = [task = std::move(task)]() -> asio::awaitable<void> { co_await task(); };
    auto done = [outcome](std::exception_ptr error) {
        outcome->done = true;
        outcome->error = error;
    };
    if (signal)
        asio::co_spawn(context, std::move(body), asio::bind_cancellation_slot(signal->slot(), std::move(done)));
    else
        asio::co_spawn(context, std::move(body), std::move(done));
    return outcome;
}

std::shared_ptr<Outcome> MainLoop::await(std::function<asio::awaitable<void>()> task) {
    auto outcome = spawn(std::move(task));
    // A timeout marks the test as failed but does not stop it, and the returned outcome still has
    // done false.
    EXPECT_TRUE(runUntil([&] { return outcome->done; })) << "the task did not end";
    return outcome;
}

}  // namespace vantorel::test
