/*
 * Counts connections under one mutex from admit() to release(), and keeps for each id the function
 * that closes it. setCloser() fills the slot that admit() left empty, and closeAll() sets a flag
 * that turns later admissions away.
 */
#include "server/ConnectionRegistry.h"

#include "server/Metrics.h"

#include <vector>

namespace vantorel::server {

ConnectionRegistry::ConnectionRegistry(std::size_t maxConnections, std::size_t maxPerAddress)
    : maxConnections_(maxConnections), maxPerAddress_(maxPerAddress) {}

std::uint64_t ConnectionRegistry::admit(const std::string& address) {
    std::scoped_lock lock(mutex_);
    if (closing_) return 0;
    if (open_ >= maxConnections_) {
        metrics().connectionRefused(ConnectionLimit::total);
        return 0;
    }
    if (!address.empty()) {
        auto& count = byAddress_[address];
        if (count >= maxPerAddress_) {
            // Reached only when the per-address limit is 0: the lookup above has just inserted
            // this entry, and nothing else would remove it.
            if (count == 0) byAddress_.erase(address);
            metrics().connectionRefused(ConnectionLimit::perAddress);
            return 0;
        }
        ++count;
    }
    ++open_;
    // Ids start at 1, which leaves 0 free to mean a refusal.
    const std::uint64_t id = ++nextId_;
    closers_.emplace(id, nullptr);
    return id;
}

void ConnectionRegistry::setCloser(std::uint64_t id, std::function<void()> closer) {
    {
        std::scoped_lock lock(mutex_);
        if (!closing_) {
            if (auto it = closers_.find(id); it != closers_.end()) it->second = std::move(closer);
            return;
        }
    }
    if (closer) closer();
}

void ConnectionRegistry::release(std::uint64_t id, const std::string& address) {
    std::function<void()> closer;  // destroyed after the lock is released
    std::scoped_lock lock(mutex_);
    auto it = closers_.find(id);
    // A repeated release finds no entry and returns before the counts could drop twice.
    if (it == closers_.end()) return;
    closer = std::move(it->second);
    closers_.erase(it);
    --open_;
    if (address.empty()) return;
    if (auto counted = byAddress_.find(address); counted != byAddress_.end() && --counted->second == 0) {
        byAddress_.erase(counted);
    }
}

void ConnectionRegistry::closeAll() {
    std::vector<std::function<void()>> closers;
    {
        std::scoped_lock lock(mutex_);
        closing_ = true;
        // Closers are copied, so each entry stays until its connection calls release().
        for (const auto& [id, closer] : closers_)
            if (closer) closers.push_back(closer);
    }
    for (auto& close : closers) close();
}

std::size_t ConnectionRegistry::size() const {
    std::scoped_lock lock(mutex_);
    return open_;
}

}  // namespace vantorel::server
