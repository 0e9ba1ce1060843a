// XcbWindowPicker: the WindowPicker of an X server, on an xcb connection of its own read
// through a QSocketNotifier. A pick grabs the pointer (crosshair cursor) and the keyboard on the
// root window; the button's release over a window ends it with the application window inside
// the window manager's frame (the descendant carrying WM_STATE) and its title (_NET_WM_NAME,
// else WM_NAME, else the class from WM_CLASS). Watched windows report their DestroyNotify.
// Thread affinity: the GUI thread.
#pragma once

#include "app/ui/panel/WindowPicker.h"

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace vantorel::ui {

class XcbWindowPicker final : public WindowPicker {
public:
    /// Connects to `displayName` (empty: $DISPLAY); null when no X server answers.
    static std::unique_ptr<XcbWindowPicker> connect(const std::string& displayName = {});
    ~XcbWindowPicker() override;

    void pick(Done done) override;
    void cancel() override;
    bool picking() const override { return static_cast<bool>(done_); }
    void watch(std::uint32_t window) override;

private:
    XcbWindowPicker(xcb_connection_t* connection, xcb_screen_t* screen);
    void readEvents();
    void finish(Outcome outcome, Picked picked);
    xcb_window_t clientWindow(xcb_window_t top);
    std::string titleOf(xcb_window_t window);
    bool ownWindow(xcb_window_t window);
    xcb_atom_t atom(const char* name);

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    QSocketNotifier* notifier_ = nullptr;
    xcb_cursor_t crosshair_ = 0;
    xcb_keycode_t escape_ = 0;
    Done done_;
    std::optional<xcb_window_t> pressedOver_;  // the window under the press, picked on release
    std::uint8_t pressedButton_ = 0;
};

}  // namespace vantorel::ui
