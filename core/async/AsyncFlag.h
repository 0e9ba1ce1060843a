#pragma once
// A set-once flag that coroutines can await: the building block for "wait until this
// has happened" (a task completed, a socket finished its handshake).
// Thread affinity: every call, including wait(), on the executor given to the
// constructor (a strand) only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vantorel {

class AsyncFlag {
public:
    explicit AsyncFlag(const boost::asio::any_io_executor& executor);

    AsyncFlag(const AsyncFlag&) = delete;
    AsyncFlag& operator=(const AsyncFlag&) = delete;

    /// Sets the flag and resumes every waiter. Later calls do nothing.
    void set();
    bool isSet() const noexcept { return set_; }

    /// Returns once the flag is set. Throws system_error(operation_aborted) when the
    /// awaiting coroutine is cancelled first.
    boost::asio::awaitable<void> wait();

private:
    boost::asio::steady_timer timer_;
    bool set_ = false;
};

}  // namespace vantorel
