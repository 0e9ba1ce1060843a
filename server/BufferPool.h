// Reusable byte buffers for relayed media, so that a running relay does not
// allocate per frame: a buffer taken for a frame goes back to the pool once it
// has been written or dropped. Not thread-safe: one room's pool is used on the
// network thread only.
#pragma once

#include "core/models/Bytes.h"

#include <vector>

namespace vantorel::server {

class BufferPool {
public:
    explicit BufferPool(std::size_t keep = 16) : keep_(keep) {}

    // An empty buffer, with the capacity of an earlier one when available.
    Bytes take() {
        if (free_.empty()) return {};
        Bytes b = std::move(free_.back());
        free_.pop_back();
        return b;
    }

    void give(Bytes&& b) {
        if (free_.size() >= keep_ || b.capacity() == 0) return;
        b.clear();
        free_.push_back(std::move(b));
    }

    std::size_t available() const { return free_.size(); }

private:
    std::size_t keep_;
    std::vector<Bytes> free_;
};

}  // namespace vantorel::server
