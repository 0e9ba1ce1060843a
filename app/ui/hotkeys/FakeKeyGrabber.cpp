/*
 * Keeps grabs in a map and refuses those a window system would refuse, so that a key event for a
 * combination reaches the handler under its grab's id.
 */
#include "app/ui/hotkeys/FakeKeyGrabber.h"

#include <algorithm>

namespace vantorel::ui {

bool FakeKeyGrabber::grab(KeyCombination combination, GrabId id) {
    // Counted before the checks, so that refused attempts are included.
    ++attempts_;
    if (id == 0 || grabs_.contains(id) || holds(combination) || taken_.contains(combination)) return false;
    grabs_.emplace(id, combination);
    return true;
}

bool FakeKeyGrabber::holds(KeyCombination combination) const {
    return std::any_of(grabs_.begin(), grabs_.end(), [&](const auto& grab) { return grab.second == combination; });
}

bool FakeKeyGrabber::deliverKey(KeyCombination combination, bool pressed) {
    const auto found =
        std::find_if(grabs_.begin(), grabs_.end(), [&](const auto& grab) { return grab.second == combination; });
    if (found == grabs_.end()) return false;
    return deliver(found->first, pressed);
}

}  // namespace vantorel::ui
