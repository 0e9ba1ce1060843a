// XcbKeyGrabber: KeyGrabber on an X server, through Qt's own xcb connection. Each combination is
// grabbed on the root window four times, with neither, either or both of Caps Lock and Num Lock,
// so the key works whatever the lock keys are; the grab fails when another client holds any of
// the four (BadAccess), and then none of them stays held. Key events come through Qt's native
// event filter. XKB detectable auto-repeat is turned on for the connection, so a held key gives
// repeated presses and one release; the key-repeat timing is read from XKB's controls.
#pragma once

#include "app/ui/hotkeys/KeyGrabber.h"

#include <QAbstractNativeEventFilter>
#include <QTimer>

#include <xcb/xcb.h>

#include <map>
#include <memory>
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
    };

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    bool keyPressed(xcb_keycode_t keycode, std::uint16_t state);
    bool keyReleased(xcb_keycode_t keycode);
    bool deliver(GrabId id, bool pressed);
    void requestKeyboardCheck();
    void checkHeldKeys();
    void ungrab(const Grab& grab);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    bool xkb_ = false;
    bool restoreAutoRepeat_ = false;
    Handler handler_;
    std::map<GrabId, Grab> grabs_;
    std::uint16_t numLockMask_ = 0;
    // Keys whose press was reported and whose release was not yet.
    std::vector<HeldKey> held_;
    // While a key is held, the keyboard is checked for its release. The check runs when a
    // message sent to our own window comes back, so every key event the server sent before it
    // has been handled first.
    QTimer heldKeysCheck_;
    xcb_window_t checkWindow_ = XCB_WINDOW_NONE;
    xcb_atom_t checkAtom_ = XCB_ATOM_NONE;
    bool checkPending_ = false;
};

}  // namespace vantorel::ui
