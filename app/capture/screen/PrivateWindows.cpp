/*
 * Keeps the set sorted and free of duplicates, so that a reordered list does not count as a
 * change, and hands readers the set and its revision under one lock.
 */
#include "app/capture/screen/PrivateWindows.h"

#include <algorithm>

namespace vantorel {

void PrivateWindows::set(std::vector<std::uint32_t> windows) {
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    std::lock_guard lock(dataMutex_);
    // With {3, 7} stored, {7, 3, 7} ends here and the revision stays.
    if (windows == windows_) return;
    windows_ = std::move(windows);
    ++revision_;
}

std::uint64_t PrivateWindows::revision() const {
    std::lock_guard lock(dataMutex_);
    return revision_;
}

std::uint64_t PrivateWindows::read(std::vector<std::uint32_t>& windows) const {
    std::lock_guard lock(dataMutex_);
    windows.assign(windows_.begin(), windows_.end());
    return revision_;
}

}  // namespace vantorel
