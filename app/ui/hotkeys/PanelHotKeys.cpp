/*
 * Grabs the panel's hot keys and turns their presses into hook calls, repeating the arrow moves
 * with its own timer. Registration tries each combination, then publishes the masks that were
 * granted and the notices for those that were not, through copies that are read from the hooks,
 * changed and written back. Events arrive by grab id in handleHotKey and reach handleShortcut,
 * which moves the panel once and starts the timer; repeatTick goes on from there until stopRepeat.
 * Events reach this object through the grabber only after registerShortcuts has installed the
 * handler.
 */
#include "app/ui/hotkeys/PanelHotKeys.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantorel::ui {

namespace {

constexpr ModifierKeys controlOption = ModifierKeys::control | ModifierKeys::alt;
constexpr ModifierKeys controlCommandShift = ModifierKeys::control | ModifierKeys::super | ModifierKeys::shift;

struct MovementKey {
    PanelShortcut shortcut;
    GrabKey key;
    const char* name;
    int dx;
    int dy;
};

// In registration order.
constexpr std::array<MovementKey, 4> movementKeys{{
    {PanelShortcut::left, GrabKey::left, "Left", -10, 0},
    {PanelShortcut::right, GrabKey::right, "Right", 10, 0},
    {PanelShortcut::up, GrabKey::up, "Up", 0, -10},
    {PanelShortcut::down, GrabKey::down, "Down", 0, 10},
}};

// Gives null for a shortcut without a table row, such as compact, so a caller that accepts any
// shortcut must check the result.
const MovementKey* movementKey(PanelShortcut shortcut) {
    const auto found = std::find_if(movementKeys.begin(), movementKeys.end(),
                                    [&](const MovementKey& key) { return key.shortcut == shortcut; });
    return found == movementKeys.end() ? nullptr : &*found;
}

void removeAll(std::vector<std::string>& notices, const std::string& notice) {
    notices.erase(std::remove(notices.begin(), notices.end(), notice), notices.end());
}

}  // namespace

// The pointer and stop-control ids, 7 and 8, give none here, which is why handleHotKey tests them
// first.
std::optional<PanelShortcut> shortcutForHotKeyId(GrabId id) noexcept {
    switch (id) {
    case hotKeyId(PanelShortcut::compact):
        return PanelShortcut::compact;
    case hotKeyId(PanelShortcut::left):
        return PanelShortcut::left;
    case hotKeyId(PanelShortcut::right):
        return PanelShortcut::right;
    case hotKeyId(PanelShortcut::up):
        return PanelShortcut::up;
    case hotKeyId(PanelShortcut::down):
        return PanelShortcut::down;
    default:
        return std::nullopt;
    }
}

PanelHotKeys::PanelHotKeys(KeyGrabber& grabber, Hooks hooks) : grabber_(grabber), hooks_(std::move(hooks)) {
    // Qt's default coarse timer may be off by about 5 percent; the precise type keeps the repeat
    // even.
    repeatTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&repeatTimer_, &QTimer::timeout, [this] { repeatTick(); });
}

PanelHotKeys::~PanelHotKeys() {
    stopRepeat();
    if (compactRegistered_) grabber_.release(hotKeyId(PanelShortcut::compact));
    if (pointerRegistered_) grabber_.release(pointerHotKeyGrabId);
    if (stopControlRegistered_) grabber_.release(stopControlHotKeyGrabId);
    for (const PanelShortcut shortcut : movementKeys_) grabber_.release(hotKeyId(shortcut));
    // The handler captures this object, so it must not stay in the grabber. It is cleared only if
    // registerShortcuts installed it.
    if (registered_) grabber_.setHandler({});
}

void PanelHotKeys::registerShortcuts() {
    if (registered_) return;
    registered_ = true;
    grabber_.setHandler([this](GrabId id, bool pressed) { return handleHotKey(id, pressed); });

    // One working copy collects the masks of all the keys and is written back once, after the last
    // grab.
    auto modifiers = hooks_.modifiers();
    std::vector<std::string> added;
    for (const MovementKey& key : movementKeys) {
        if (auto notice = registerMovement(key.shortcut, modifiers)) added.push_back(std::move(*notice));
    }
    if (hooks_.togglePointer) {
        pointerRegistered_ = grabber_.grab({GrabKey::p, controlOption}, pointerHotKeyGrabId);
        if (pointerRegistered_)
            modifiers[PanelShortcut::pointer] = ctrlAltMask;
        else
            added.emplace_back(pointerUnavailableNotice);
    }
    if (hooks_.stopControl) {
        stopControlRegistered_ = grabber_.grab({GrabKey::x, controlOption, true}, stopControlHotKeyGrabId);
        if (stopControlRegistered_)
            modifiers[PanelShortcut::stopControl] = ctrlAltMask;
        else
            added.emplace_back(stopControlUnavailableNotice);
    }
    hooks_.setModifiers(std::move(modifiers));
    if (!added.empty()) {
        auto notices = hooks_.notices();
        notices.insert(notices.end(), added.begin(), added.end());
        hooks_.setNotices(std::move(notices));
    }
}

// Both attempts can use the same id because a refused grab holds nothing. The shortcut must have a
// row in movementKeys, since the lookup is dereferenced unchecked. With Ctrl+Alt+Left taken, the
// result is "Move Left: use Ctrl+Super+Shift+Left."
std::optional<std::string> PanelHotKeys::registerMovement(PanelShortcut shortcut,
                                                          std::map<PanelShortcut, std::uint32_t>& modifiers) {
    const MovementKey& key = *movementKey(shortcut);
    const std::string name = key.name;
    if (grabber_.grab({key.key, controlOption}, hotKeyId(shortcut))) {
        movementKeys_.push_back(shortcut);
        modifiers[shortcut] = ctrlAltMask;
        return std::nullopt;
    }
    if (grabber_.grab({key.key, controlCommandShift}, hotKeyId(shortcut))) {
        movementKeys_.push_back(shortcut);
        modifiers[shortcut] = ctrlSuperShiftMask;
        return "Move " + name + ": use Ctrl+Super+Shift+" + name + ".";
    }
    // Drops any mask already in the map, so that no combination is published for a key that is not
    // held.
    modifiers.erase(shortcut);
    return "Move " + name + " unavailable: Ctrl+Alt+" + name + " and Ctrl+Super+Shift+" + name + ".";
}

void PanelHotKeys::updateCompactShortcut() {
    const std::string notice = compactUnavailableNotice;
    if (hooks_.showsWelcome()) {
        if (compactRegistered_) {
            grabber_.release(hotKeyId(PanelShortcut::compact));
            compactRegistered_ = false;
        }
        auto modifiers = hooks_.modifiers();
        if (modifiers.erase(PanelShortcut::compact) > 0) hooks_.setModifiers(std::move(modifiers));
        auto notices = hooks_.notices();
        const auto before = notices.size();
        removeAll(notices, notice);
        if (notices.size() != before) hooks_.setNotices(std::move(notices));
        return;
    }
    if (compactRegistered_) return;

    auto notices = hooks_.notices();
    // The untouched copy shows whether anything changed. If the notice is already last and the
    // grab fails again, removing and appending it gives an equal list and nothing is written; if
    // it stood earlier, it moves to the end and the list is written.
    const auto before = notices;
    removeAll(notices, notice);
    if (grabber_.grab({GrabKey::b, controlOption}, hotKeyId(PanelShortcut::compact))) {
        compactRegistered_ = true;
        auto modifiers = hooks_.modifiers();
        modifiers[PanelShortcut::compact] = ctrlAltMask;
        hooks_.setModifiers(std::move(modifiers));
    } else {
        notices.push_back(notice);
    }
    if (notices != before) hooks_.setNotices(std::move(notices));
}

// Releases of the pointer and stop-control keys are answered true as well, so they count as
// handled although they do nothing.
bool PanelHotKeys::handleHotKey(GrabId id, bool pressed) {
    if (id == pointerHotKeyGrabId && pointerRegistered_) {
        if (pressed) hooks_.togglePointer();
        return true;
    }
    if (id == stopControlHotKeyGrabId && stopControlRegistered_) {
        if (pressed) hooks_.stopControl();
        return true;
    }
    const auto shortcut = shortcutForHotKeyId(id);
    if (!shortcut) return false;
    handleShortcut(*shortcut, pressed);
    return true;
}

void PanelHotKeys::handleShortcut(PanelShortcut shortcut, bool pressed) {
    if (shortcut == PanelShortcut::compact) {
        if (pressed) hooks_.toggleCompact();
        return;
    }
    const MovementKey* key = movementKey(shortcut);
    if (!key) return;
    if (!pressed) {
        if (held_ == shortcut) stopRepeat();
        return;
    }
    // Repeated presses of the held key are dropped, leaving the pace to repeatTimer_ alone.
    if (held_ == shortcut) return;
    // A new direction takes over: with left held, pressing right makes right the held key, and the
    // later release of left no longer matches held_ and leaves the repeat running.
    stopRepeat();
    held_ = shortcut;
    step_ = {key->dx, key->dy};
    // Read at every new press, so a changed user setting applies from the next press on.
    repeat_ = grabber_.keyRepeat();
    // A zero interval would turn the repeat into a busy loop.
    repeat_.interval = std::max(repeat_.interval, std::chrono::milliseconds(1));
    hooks_.move(step_.dx, step_.dy);
    repeating_ = false;
    repeatTimer_.start(repeat_.delay);
}

void PanelHotKeys::stopRepeat() {
    repeatTimer_.stop();
    repeating_ = false;
    held_.reset();
}

// The first tick comes after the delay and restarts the timer with the shorter interval. With a
// delay of 660 ms and an interval of 40 ms, the moves fall at about 0, 660, 700 and 740 ms after
// the press.
void PanelHotKeys::repeatTick() {
    if (!held_) return;
    if (!repeating_) {
        repeating_ = true;
        repeatTimer_.start(repeat_.interval);
    }
    hooks_.move(step_.dx, step_.dy);
}

}  // namespace vantorel::ui
