/*
 * Keeps the held keys twice, in a set for lookup and in a vector for press order, beside a set of
 * held buttons. key() and button() change these only when they return true, and release() hands
 * everything over and empties them.
 */
#include "app/control/HeldInput.h"

#include "app/control/StopHotKey.h"

#include <algorithm>

namespace vantorel {

bool HeldInput::key(std::uint16_t eventCode, bool down) {
    if (!down) {
        if (!keys_.erase(eventCode)) return false;
        std::erase(keyOrder_, eventCode);
        return true;
    }
    if (keys_.contains(eventCode)) return false;
    if (eventCode == stopControlKeyCode) {
        const auto holdsAny = [&](const auto& codes) {
            return std::any_of(std::begin(codes), std::end(codes), [&](std::uint16_t c) { return keys_.contains(c); });
        };
        // One code from each list is enough: with 29 and 100 held, a press of 45 is refused and
        // nothing is recorded.
        if (holdsAny(stopControlControlCodes) && holdsAny(stopControlAltCodes)) return false;
    }
    keys_.insert(eventCode);
    keyOrder_.push_back(eventCode);
    return true;
}

bool HeldInput::button(int button, bool down) {
    if (down) return buttons_.insert(button).second;
    return buttons_.erase(button) > 0;
}

HeldInput::Held HeldInput::release() {
    Held held;
    held.keys.assign(keyOrder_.rbegin(), keyOrder_.rend());
    held.buttons.assign(buttons_.begin(), buttons_.end());
    keys_.clear();
    keyOrder_.clear();
    buttons_.clear();
    return held;
}

}  // namespace vantorel
