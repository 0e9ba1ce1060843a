// Test helper: the main executor of the capture tests (an io_context run on the test's thread)
// and a way to run coroutines on it and watch them end.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace vantorel::test {

struct Outcome {
    bool done = false;
    std::exception_ptr error;
    // The text of the error ("" without one, "<cancelled>" for a cancellation).
    std::string errorText() const;
    bool cancelled() const;
};

class MainLoop {
public:
    boost::asio::io_context context;

    boost::asio::any_io_executor executor() { return context.get_executor(); }

    // Runs the loop until `done()` holds or `timeout` passes; false on timeout.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Runs the loop for a while (to let things happen that must not).
    void runFor(std::chrono::milliseconds duration);

    // Starts `task` on the loop; the outcome fills in when it ends. With a signal, the task can
    // be cancelled through it.
    std::shared_ptr<Outcome> spawn(std::function<boost::asio::awaitable<void>()> task,
                                   boost::asio::cancellation_signal* signal = nullptr);
    // Spawns and runs until the task ended; fails the test on timeout.
    std::shared_ptr<Outcome> await(std::function<boost::asio::awaitable<void>()> task);
};

}  // namespace vantorel::test
