// KeyGrabber: the window system's global key grabs, as the panel's hot keys need them. A grab
// takes one key with one modifier combination away from every other client, system-wide, while
// any lock key (Caps Lock, Num Lock) is on or off; the grabber reports the presses and releases
// of grabbed keys and the user's key-repeat timing. The X11 implementation is
// x11/XcbKeyGrabber, the test double FakeKeyGrabber.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>

namespace vantorel::ui {

/// The keys a grab can name; each implementation maps them to its own key codes.
enum class GrabKey : std::uint8_t { b, left, right, up, down, p, x };

/// A set of held modifier keys, as bits. `alt` is the key labelled Alt (Option), `super` the
/// one labelled with the system's logo (Command).
enum class ModifierKeys : std::uint8_t { none = 0, control = 1, alt = 2, shift = 4, super = 8 };

constexpr ModifierKeys operator|(ModifierKeys a, ModifierKeys b) noexcept {
    return static_cast<ModifierKeys>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool contains(ModifierKeys set, ModifierKeys keys) noexcept {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(keys)) == static_cast<std::uint8_t>(keys);
}

struct KeyCombination {
    GrabKey key = GrabKey::b;
    ModifierKeys modifiers = ModifierKeys::none;
    /// The key with `modifiers` also counts while any other modifier is down too (Shift, Super,
    /// AltGr, ...): a modifier left down by someone else cannot block it.
    bool whateverElseIsHeld = false;
    friend constexpr auto operator<=>(const KeyCombination&, const KeyCombination&) = default;
};

/// The user's key-repeat timing: how long a key is held before it repeats, then how often.
struct KeyRepeat {
    std::chrono::milliseconds delay{660};
    std::chrono::milliseconds interval{40};
    friend constexpr bool operator==(const KeyRepeat&, const KeyRepeat&) = default;
};

/// Identifies a grab; chosen by whoever grabs. 0 is never a grab.
using GrabId = std::uint32_t;

/// Every member is called on the thread that runs the application's main event loop, and the
/// handler is called there too. A grabber outlives the grabs made with it; its user releases
/// them (or clears the handler) before the grabber goes away.
class KeyGrabber {
public:
    /// One press (`pressed` true) or release of a grabbed key, named by the grab's id. Answers
    /// whether the event was the handler's; an event it declines is passed on unhandled. Held
    /// keys may be reported as repeated presses, and a release is reported once for each key
    /// that went up after its press was reported, whatever the modifiers do meanwhile.
    using Handler = std::function<bool(GrabId id, bool pressed)>;

    virtual ~KeyGrabber() = default;

    /// Replaces the handler; an empty handler declines every event.
    virtual void setHandler(Handler handler) = 0;

    /// Grabs `combination` exclusively under `id`, with every lock-key state. Answers false and
    /// holds nothing of it when another client holds the combination in any lock state, when
    /// the window system has no global keys, when the key does not exist on the keyboard, when
    /// `id` is 0 or already in use, or when this grabber already holds the combination.
    virtual bool grab(KeyCombination combination, GrabId id) = 0;

    /// Gives up the grab `id`; nothing when there is none. No event is reported under `id`
    /// afterwards, not even the release of a key that is still held.
    virtual void release(GrabId id) = 0;

    /// The user's key-repeat timing, read when asked; the defaults above when the window
    /// system does not tell.
    virtual KeyRepeat keyRepeat() const = 0;
};

}  // namespace vantorel::ui
