// Small RAII helpers for xcb used by the X11 capture code: owned replies and connections,
// and the monitor list. Internal to the X11 sources (app/capture/screen/x11, app/overlay/x11).
#pragma once

#include "app/capture/screen/ShareableContent.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// Connects to `displayName` (empty: $DISPLAY). Returns an empty pointer on failure.
Connection connect(const std::string& displayName, int* screenNumber);
xcb_screen_t* screenOf(xcb_connection_t* connection, int screenNumber);

struct Monitor {
    DisplayInfo info;  // displayID is the monitor's name atom
    int x = 0;
    int y = 0;
};

// The RandR monitors of the root window (RandR 1.5 needed); nullopt when the request failed.
std::optional<std::vector<Monitor>> listMonitors(xcb_connection_t* connection, xcb_window_t root);
// True when the server offers RandR 1.5 or newer (needed for monitors).
bool hasMonitorSupport(xcb_connection_t* connection);

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name, bool onlyIfExists);

// A window of ours with this property (CARDINAL, any value) is shown in the capture
// rather than filled: the helper's pointer overlay, which is meant to be seen.
inline constexpr const char* shownInCaptureAtom = "_VANTOREL_SHOWN_IN_CAPTURE";

}  // namespace vantorel::x11
