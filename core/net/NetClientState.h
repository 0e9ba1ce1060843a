#pragma once
// Internal to core/net: what a NetClient shares with its requests and sockets. The
// TLS context and limits must outlive every stream created from them, so requests
// and sockets hold this by shared_ptr.
// Thread affinity: the registry (track/untrack/takeAll) is locked, because a socket
// may be destroyed on any thread once nothing is pending on it; the rest is touched
// on `executor` only.

#include "core/net/NetLimits.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace vantorel::detail {

struct NetClientState {
    NetClientState(boost::asio::any_io_executor executor, NetLimits limits, boost::asio::ssl::context tls)
        : executor(std::move(executor)), limits(limits), tls(std::move(tls)) {}

    /// Registers something invalidateAndCancel must stop; returns its key.
    std::uint64_t track(std::function<void()> cancel) {
        std::lock_guard lock(activeMutex);
        active.emplace(nextKey, std::move(cancel));
        return nextKey++;
    }
    void untrack(std::uint64_t key) {
        std::lock_guard lock(activeMutex);
        active.erase(key);
    }
    /// Marks the client invalidated and cancels everything tracked (outside the lock).
    void invalidate() {
        std::map<std::uint64_t, std::function<void()>> stopping;
        {
            std::lock_guard lock(activeMutex);
            invalidated = true;
            stopping.swap(active);
        }
        for (auto& [key, cancel] : stopping) {
            cancel();
        }
    }

    boost::asio::any_io_executor executor;
    NetLimits limits;
    boost::asio::ssl::context tls;
    std::atomic<bool> invalidated = false;
    std::mutex activeMutex;
    std::uint64_t nextKey = 1;                              // guarded by activeMutex
    std::map<std::uint64_t, std::function<void()>> active;  // guarded by activeMutex
};

}  // namespace vantorel::detail
