// The server's open connections (HTTP and WebSocket): bounded in total and
// per client address, each with a way to close it so that stop() can end them
// all. Thread-safe: connections are admitted on the accept strand and leave
// and register their closers on their own strands. A closer must hop to its
// connection's strand itself; it is called with no lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vantorel::server {

class ConnectionRegistry {
public:
    ConnectionRegistry(std::size_t maxConnections, std::size_t maxPerAddress);

    // A new connection from `address` (empty: not counted per address, as a
    // trusted proxy's); its id, or 0 when a limit is reached.
    std::uint64_t admit(const std::string& address);
    // What stop() calls to close the connection (replaces the earlier one).
    // After closeAll() the closer is called at once.
    void setCloser(std::uint64_t id, std::function<void()> closer);
    // The connection has ended; `address` as given to admit().
    void release(std::uint64_t id, const std::string& address);
    // Calls every registered closer; from then on nothing more is admitted.
    void closeAll();
    std::size_t size() const;

private:
    const std::size_t maxConnections_;
    const std::size_t maxPerAddress_;
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::function<void()>> closers_;
    std::unordered_map<std::string, std::size_t> byAddress_;
    std::size_t open_ = 0;
    std::uint64_t nextId_ = 0;
    bool closing_ = false;
};

}  // namespace vantorel::server
