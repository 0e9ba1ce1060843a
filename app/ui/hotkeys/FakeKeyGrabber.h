// FakeKeyGrabber: a KeyGrabber for tests. Combinations can be marked as held by another client,
// presses and releases are delivered on demand, and the key-repeat timing is set by the test.
#pragma once

#include "app/ui/hotkeys/KeyGrabber.h"

#include <map>
#include <set>
#include <utility>

namespace vantorel::ui {

class FakeKeyGrabber : public KeyGrabber {
public:
    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    bool grab(KeyCombination combination, GrabId id) override;
    void release(GrabId id) override { grabs_.erase(id); }
    KeyRepeat keyRepeat() const override { return repeat_; }

    /// Another client holds (or lets go of) `combination`: grabbing it fails.
    void take(KeyCombination combination) { taken_.insert(combination); }
    void giveBack(KeyCombination combination) { taken_.erase(combination); }
    void setKeyRepeat(KeyRepeat repeat) { repeat_ = repeat; }

    /// Whether this grabber holds `combination` (under any id).
    bool holds(KeyCombination combination) const;
    std::size_t grabCount() const { return grabs_.size(); }
    /// Grab attempts made so far, successful or not.
    int attempts() const { return attempts_; }
    bool hasHandler() const { return static_cast<bool>(handler_); }

    /// Delivers a press or release of `combination` under the id it is grabbed with, as the
    /// window system would; answers the handler's verdict, or false when it is not grabbed.
    bool press(KeyCombination combination) { return deliverKey(combination, true); }
    bool unpress(KeyCombination combination) { return deliverKey(combination, false); }
    /// Delivers an event under any id, grabbed or not; answers the handler's verdict.
    bool deliver(GrabId id, bool pressed) { return handler_ ? handler_(id, pressed) : false; }

private:
    bool deliverKey(KeyCombination combination, bool pressed);

    Handler handler_;
    std::map<GrabId, KeyCombination> grabs_;
    std::set<KeyCombination> taken_;
    KeyRepeat repeat_;
    int attempts_ = 0;
};

}  // namespace vantorel::ui
