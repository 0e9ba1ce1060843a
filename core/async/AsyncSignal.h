#pragma once
// AsyncSignal: "wait until something may have changed, or a deadline passes". A
// coroutine that waits for a condition checks it, and if it does not hold yet, awaits
// waitUntil(deadline); whoever changes the state the condition reads calls notify(),
// which wakes every current waiter at once so that each checks its condition again.
// Thread affinity: every call on the executor given to the constructor (a strand).

#include "core/models/ContinuousClock.h"
#include "core/models/ContinuousTimer.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <vector>

namespace vantorel {

class AsyncSignal {
public:
    explicit AsyncSignal(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    AsyncSignal(const AsyncSignal&) = delete;
    AsyncSignal& operator=(const AsyncSignal&) = delete;

    /// Wakes every coroutine waiting now.
    void notify();

    /// Returns after the next notify() or at `deadline`, whichever comes first. Throws
    /// system_error(operation_aborted) when the awaiting coroutine is cancelled.
    boost::asio::awaitable<void> waitUntil(ContinuousClock::time_point deadline);

private:
    boost::asio::any_io_executor executor_;
    std::vector<ContinuousTimer*> waiters_;
};

}  // namespace vantorel
