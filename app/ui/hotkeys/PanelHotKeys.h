// PanelHotKeys: the panel's global hot keys. Ctrl+Alt+B toggles the compact strip outside the
// welcome screen; Ctrl+Alt with an arrow moves the panel 10 pixels, repeating at the user's
// key-repeat timing while the key is held. A movement key whose Ctrl+Alt combination another
// client holds falls back to Ctrl+Super+Shift. What could not be registered becomes a notice
// for the expanded panel, and the combinations in use are published as modifier masks.
//
// The keys come from a KeyGrabber; everything else goes through the hooks, which the shell
// binds to the panel and to AppModel. Needs only QtCore.
#pragma once

#include "app/model/PanelShortcut.h"
#include "app/ui/hotkeys/KeyGrabber.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::ui {

/// Modifier masks published in AppModel's shortcutModifiers.
using vantorel::ctrlSuperShiftMask;
using vantorel::ctrlAltMask;

/// The notice for a compact key that could not be registered.
inline constexpr const char* compactUnavailableNotice = "Ctrl+Alt+B is unavailable.";

/// Ctrl+Alt+P hides the helper's pointer overlay at once and brings it
/// back; it has no fallback and is registered with the movement keys. Its grab id and notice:
inline constexpr GrabId pointerHotKeyGrabId = 7;
inline constexpr const char* pointerUnavailableNotice = "Ctrl+Alt+P is unavailable.";

/// Ctrl+Alt+X stops remote control at once, whatever other modifiers are down (so a key the
/// helper left down cannot block it); no fallback, registered with the movement keys. Its grab
/// id and notice:
inline constexpr GrabId stopControlHotKeyGrabId = 8;
inline constexpr const char* stopControlUnavailableNotice = "Ctrl+Alt+X is unavailable.";

/// The grab id of a shortcut: its position in PanelShortcut plus 1 (1 to 5).
constexpr GrabId hotKeyId(PanelShortcut shortcut) noexcept { return static_cast<GrabId>(shortcut) + 1; }

/// The shortcut with grab id `id`, or none when `id` is not 1 to 5.
std::optional<PanelShortcut> shortcutForHotKeyId(GrabId id) noexcept;

/// Create, use and destroy on the main thread (the thread of the Qt event loop), which is also
/// where every hook is called. The grabber must outlive this object.
class PanelHotKeys {
public:
    struct Hooks {
        /// Compact or expand the panel (the shell ignores it on the welcome screen).
        std::function<void()> toggleCompact;
        /// Move the panel by (dx, dy) pixels, y growing downward, kept on the screen's work area.
        std::function<void(int dx, int dy)> move;
        /// Whether the panel shows the welcome screen (AppModel::showsWelcome).
        std::function<bool()> showsWelcome;
        /// Read and write AppModel's shortcutModifiers.
        std::function<std::map<PanelShortcut, std::uint32_t>()> modifiers;
        std::function<void(std::map<PanelShortcut, std::uint32_t>)> setModifiers;
        /// Read and write AppModel's shortcutNotices.
        std::function<std::vector<std::string>()> notices;
        std::function<void(std::vector<std::string>)> setNotices;
        /// Hide the helper's pointer overlay, or bring it back (AppModel::toggleHelperPointerHidden).
        /// Optional: without it Ctrl+Alt+P is not grabbed.
        std::function<void()> togglePointer;
        /// Stop remote control (AppModel::stopControl). Optional: without it Ctrl+Alt+X is not grabbed.
        std::function<void()> stopControl;
    };

    /// Every hook must be set. Nothing is grabbed before registerShortcuts and
    /// updateCompactShortcut.
    PanelHotKeys(KeyGrabber& grabber, Hooks hooks);
    /// Stops a running repeat, releases every grab and detaches from the grabber.
    ~PanelHotKeys();
    PanelHotKeys(const PanelHotKeys&) = delete;
    PanelHotKeys& operator=(const PanelHotKeys&) = delete;

    /// Once at launch: takes the grabber's events and registers left, right, up and down in that
    /// order, each with Ctrl+Alt or else Ctrl+Super+Shift. Sets the modifier mask of
    /// every registered key and appends one notice per key that fell back or is unavailable.
    /// The movement keys stay registered until destruction. Later calls do nothing.
    void registerShortcuts();

    /// Each time the panel enters or leaves the welcome screen, including the first report at
    /// launch. On the welcome screen: the compact key is released, its mask removed and its
    /// notice taken away. Elsewhere: registers Ctrl+Alt+B unless it is registered already;
    /// on success the mask is set (and an earlier failure notice removed), on failure the
    /// notice is listed once.
    void updateCompactShortcut();

    /// One press or release of a shortcut. Compact: a press toggles, a release does nothing.
    /// A movement key pressed: moves once at once, then after the key-repeat delay once every
    /// key-repeat interval, replacing any other held direction; pressed again while held:
    /// nothing. Released: stops if it is the held direction, otherwise nothing.
    void handleShortcut(PanelShortcut shortcut, bool pressed);

    /// The grabber's event path: a press or release of grab `id`. Answers false (not handled)
    /// for an id that names no shortcut.
    bool handleHotKey(GrabId id, bool pressed);

    /// The movement key currently held, if any.
    std::optional<PanelShortcut> heldDirection() const { return held_; }

private:
    struct Step {
        int dx = 0;
        int dy = 0;
    };
    std::optional<std::string> registerMovement(PanelShortcut shortcut,
                                                std::map<PanelShortcut, std::uint32_t>& modifiers);
    void stopRepeat();
    void repeatTick();

    KeyGrabber& grabber_;
    Hooks hooks_;
    bool registered_ = false;
    std::vector<PanelShortcut> movementKeys_;
    bool compactRegistered_ = false;
    bool pointerRegistered_ = false;
    bool stopControlRegistered_ = false;
    std::optional<PanelShortcut> held_;
    Step step_;
    KeyRepeat repeat_;
    bool repeating_ = false;
    QTimer repeatTimer_;
};

}  // namespace vantorel::ui
