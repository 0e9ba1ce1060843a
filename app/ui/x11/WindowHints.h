// WindowHints: the window-manager hints Qt does not set for a tool window: on every desktop
// (_NET_WM_DESKTOP 0xFFFFFFFF and _NET_WM_STATE_STICKY), kept out of taskbars and pagers
// (_NET_WM_STATE_SKIP_TASKBAR, _NET_WM_STATE_SKIP_PAGER), and whether a compositing manager
// runs (only then do translucent windows show their alpha). Window managers drop these
// properties when a window is hidden: apply them before every show.
#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace vantorel::x11 {

/// Writes the properties on a window that is not mapped yet. A null connection (not on X11)
/// does nothing.
void applyPanelHints(xcb_connection_t* connection, std::uint32_t window);
/// Asks the window manager to add the same states to a mapped window.
void requestPanelHints(xcb_connection_t* connection, std::uint32_t root, std::uint32_t window);
/// A compositing manager owns _NET_WM_CM_S<screen>.
bool compositorRunning(xcb_connection_t* connection, int screen);

}  // namespace vantorel::x11
