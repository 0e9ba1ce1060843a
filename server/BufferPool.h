// Reusable byte buffers for relayed media, so that a running relay does not
// allocate per frame: a buffer taken for a frame goes back to the pool once it
// has been written or dropped. Thread-safe: a room takes buffers under its own
// lock while its helper's writer gives them back on the helper's strand. The
// pool's lock is taken last (nothing else is locked while it is held).
#pragma once

#include "core/models/Bytes.h"

#include <mutex>
#include <vector>

namespace vantorel::server {

class BufferPool {
public:
    explicit BufferPool(std::size_t keep = 16) : keep_(keep) {}

    // An empty buffer, with the capacity of an earlier one when available.
    Bytes take() {
        std::scoped_lock lock(mutex_);
        if (free_.empty()) return {};
        Bytes b = std::move(free_.back());
        free_.pop_back();
        return b;
    }

    void give(Bytes&& b) {
        if (b.capacity() == 0) return;
        b.clear();
        std::scoped_lock lock(mutex_);
        if (free_.size() >= keep_) return;
        free_.push_back(std::move(b));
    }

    std::size_t available() const {
        std::scoped_lock lock(mutex_);
        return free_.size();
    }

private:
    std::size_t keep_;
    mutable std::mutex mutex_;
    std::vector<Bytes> free_;
};

}  // namespace vantorel::server
