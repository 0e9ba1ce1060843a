// XcbKeyGrabber: KeyGrabber on an X server, through Qt's own xcb connection. Each combination is
// grabbed on the root window four times, with neither, either or both of Caps Lock and Num Lock,
// so the key works whatever the lock keys are; the grab fails when another client holds any of
// the four (BadAccess), and then none of them stays held. Key events come through Qt's native
// event filter; the key-repeat timing is read from XKB's controls. When the keyboard mapping
// changes (another layout, xmodmap, a new keyboard), every grab is made again on the key codes
// that give its key now; one that is refused then holds nothing until a later mapping.
//
// The X server repeats a held key as a release and a press with one timestamp. A release is
// therefore reported only once the events sent before it have been seen (a message to our own
// window comes back) without its repeat press, so a held key gives repeated presses and one
// release, and the connection's auto-repeat setting, which Qt's own windows depend on, stays
// as it is. While a grabbed key is down the keyboard is also checked every 30 ms: the server
// ends a grab with the key that started it, and the release of another of our keys still held
// then goes to whichever window has the focus.
#pragma once

#include "app/ui/hotkeys/KeyGrabber.h"

#include <QAbstractNativeEventFilter>
#include <QTimer>

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vantorel::ui {

class XcbKeyGrabber final : public KeyGrabber, private QAbstractNativeEventFilter {
public:
    /// `connection` must be the running Qt application's (QX11Application::connection()), whose
    /// events reach Qt's native event filters; `root` a root window of it. A null connection
    /// (Qt on the offscreen or Wayland platform) means no global keys: every grab fails.
    /// Construct after the Qt application, on its main thread; destroy before it.
    XcbKeyGrabber(xcb_connection_t* connection, xcb_window_t root);
    /// On the running QGuiApplication's xcb connection and the root window of the screen named
    /// by DISPLAY; with no connection when Qt does not run on xcb.
    static std::unique_ptr<XcbKeyGrabber> forApplication();
    /// Releases every grab still held and restores the connection's auto-repeat setting.
    ~XcbKeyGrabber() override;
    XcbKeyGrabber(const XcbKeyGrabber&) = delete;
    XcbKeyGrabber& operator=(const XcbKeyGrabber&) = delete;

    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    bool grab(KeyCombination combination, GrabId id) override;
    void release(GrabId id) override;
    KeyRepeat keyRepeat() const override;

private:
    class KeyboardMapping;
    struct Grab {
        KeyCombination combination;
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t modifiers = 0;
        std::vector<std::uint16_t> lockVariants;
    };
    struct HeldKey {
        xcb_keycode_t keycode = 0;
        GrabId id = 0;
        // The last keyboard check saw the key up, and no press of it came since.
        bool seenUp = false;
        // A release came at this time; it stands unless a press with the same time follows.
        std::optional<xcb_timestamp_t> releasedAt;
    };
    enum class Marker : std::uint32_t { releases, keyboardCheck };

    // The key codes, modifiers and lock variants that hold `combination` under `mapping`; no
    // key codes when the keyboard has no such key. Updates the Num Lock modifier.
    Grab plan(const KeyboardMapping& mapping, KeyCombination combination);
    // Grabs every variant of `grab`; false, holding none of it, when any is refused.
    bool request(const Grab& grab);
    // Plans every grab again under the keyboard's current mapping and holds what changed.
    void followMapping();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    bool keyPressed(xcb_keycode_t keycode, std::uint16_t state, xcb_timestamp_t time);
    bool keyReleased(xcb_keycode_t keycode, xcb_timestamp_t time);
    bool deliver(GrabId id, bool pressed);
    void finishRelease(std::vector<HeldKey>::iterator key);
    void finishPendingReleases();
    void sendMarker(Marker marker);
    void requestKeyboardCheck();
    void checkHeldKeys();
    void ungrab(const Grab& grab);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    bool xkb_ = false;
    Handler handler_;
    std::map<GrabId, Grab> grabs_;
    std::uint16_t numLockMask_ = 0;
    // Keys whose press was reported and whose release was not yet.
    std::vector<HeldKey> held_;
    // Messages to this window come back after every event the server sent before them.
    xcb_window_t markerWindow_ = XCB_WINDOW_NONE;
    xcb_atom_t markerAtom_ = XCB_ATOM_NONE;
    // While a key is held, the keyboard is checked for its release, behind a marker.
    QTimer heldKeysCheck_;
    bool checkPending_ = false;
    // XKB's first event code on this connection (its notifications carry their kind after it).
    std::uint8_t xkbFirstEvent_ = 0;
    QTimer mappingChange_;
};

}  // namespace vantorel::ui
