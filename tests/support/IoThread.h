#pragma once
// IoThread: an io_context running on its own named thread, standing in for an
// application's network or main thread in tests. run() executes a coroutine there and
// blocks the calling (test) thread until it completes, returning its result or
// rethrowing its exception.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "core/async/ThreadName.h"

#include <string>
#include <thread>

namespace vantorel::test {

class IoThread {
public:
    explicit IoThread(std::string name = "test.io")
        : work_(boost::asio::make_work_guard(io_)), thread_([this, name] {
              setCurrentThreadName(name);
              io_.run();
          }) {}

    ~IoThread() { stop(); }

    /// Stops the io_context and joins the thread; the io_context itself (and the
    /// handlers still queued on it) lives until destruction. Idempotent.
    void stop() {
        work_.reset();
        io_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    boost::asio::io_context& context() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    /// A new strand on this thread's io_context.
    boost::asio::any_io_executor strand() { return boost::asio::make_strand(io_); }

    /// Runs the coroutine on `executor` (default: this thread's io_context) and waits.
    template <class T>
    T run(boost::asio::awaitable<T> coroutine) {
        return boost::asio::co_spawn(io_, std::move(coroutine), boost::asio::use_future).get();
    }
    template <class T>
    T run(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> coroutine) {
        return boost::asio::co_spawn(executor, std::move(coroutine), boost::asio::use_future).get();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::jthread thread_;
};

}  // namespace vantorel::test
