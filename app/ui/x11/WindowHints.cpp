/*
 * Tells an X11 window manager to keep a window above others, on every desktop and out of the
 * taskbar and pager, and checks for a compositor. applyPanelHints writes the properties itself,
 * which suits a window not yet mapped; requestPanelHints asks the window manager by message, as is
 * needed once it manages the window.
 */
#include "app/ui/x11/WindowHints.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vantorel::x11 {

namespace {

// Each call waits for a server round trip. The name is created if it does not exist yet, a failed
// request gives XCB_ATOM_NONE, and the reply is freed here because xcb allocates it with malloc.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

}  // namespace

void applyPanelHints(xcb_connection_t* c, std::uint32_t window) {
    if (!c || !window) return;
    const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom(c, "_NET_WM_STATE_SKIP_PAGER"), atom(c, "_NET_WM_STATE_ABOVE")};
    // Replace mode discards states set earlier, so the list must be complete; the 4 is its length
    // and has to follow any change to it.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 4, states);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    xcb_flush(c);
}

void requestPanelHints(xcb_connection_t* c, std::uint32_t root, std::uint32_t window) {
    if (!c || !window) return;
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    auto send = [&](xcb_atom_t type, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        event.data.data32[0] = d0;
        event.data.data32[1] = d1;
        event.data.data32[2] = d2;
        event.data.data32[3] = 1;  // from a normal application
        // The message goes to the root window with the substructure masks because that is where a
        // window manager listens for such requests.
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    };
    constexpr std::uint32_t add = 1;
    // One state message has room for two atoms, so the four states take two messages.
    send(state, add, atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER"));
    send(state, add, atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_ABOVE"));
    send(atom(c, "_NET_WM_DESKTOP"), allDesktops, 0, 0);
    xcb_flush(c);
}

bool compositorRunning(xcb_connection_t* c, int screen) {
    if (!c) return false;
    // A compositor owns a selection named after its screen, for example _NET_WM_CM_S0 for screen
    // 0, so an owner means that one is running.
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    const xcb_atom_t selection = atom(c, name.c_str());
    if (selection == XCB_ATOM_NONE) return false;
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

}  // namespace vantorel::x11
