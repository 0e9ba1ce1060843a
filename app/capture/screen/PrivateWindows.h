// PrivateWindows: the windows the host keeps out of the picture, shared between the one who
// marks them (the model, through the capture controller) and the running stream that paints
// their visible area neutrally in every frame. Identified by the window system's window id
// (an X11 window); a stream resolves each one to where it is on screen at every grab, so moves,
// resizes, stacking and unmapping are followed without telling anyone.
// Thread-safe: set() on any thread (the main executor), the readers on the sample thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace vantorel {

class PrivateWindows {
public:
    // Replaces the set; a changed set counts as a new revision.
    void set(std::vector<std::uint32_t> windows);
    // Counts every change of the set; 0 before the first.
    std::uint64_t revision() const;
    // Copies the set into `windows` (reusing its storage) and answers the revision it belongs to.
    std::uint64_t read(std::vector<std::uint32_t>& windows) const;

private:
    mutable std::mutex dataMutex_;  // guards the two fields below
    std::vector<std::uint32_t> windows_;
    std::uint64_t revision_ = 0;
};

}  // namespace vantorel
