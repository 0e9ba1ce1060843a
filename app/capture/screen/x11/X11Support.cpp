/*
 * Connects to an X server, finds its screen and reads its monitors and atoms, turning xcb replies
 * into plain values. Each reply is a heap block that the Reply wrapper frees on every path. Error
 * details are not requested, so a failed request shows up as a null reply. listMonitors() relies
 * on the RandR version that hasMonitorSupport() checks.
 */
#include "app/capture/screen/x11/X11Support.h"

#include <xcb/randr.h>

#include <cstring>

namespace vantorel::x11 {

Connection connect(const std::string& displayName, int* screenNumber) {
    Connection connection(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), screenNumber));
    // xcb_connect() returns an object even when it fails, so a null test is not enough; reset()
    // also releases that failed object.
    if (connection && xcb_connection_has_error(connection.get())) connection.reset();
    return connection;
}

xcb_screen_t* screenOf(xcb_connection_t* connection, int screenNumber) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
        if (i == screenNumber) return it.data;
    // Reached when the number is not below the screen count. A returned screen points into the
    // connection's setup data and must not outlive the connection.
    return nullptr;
}

bool hasMonitorSupport(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_randr_id);
    // This test must come before the version request, since xcb shuts down a connection that sends
    // a request for an absent extension.
    if (!ext || !ext->present) return false;
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    return version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
}

std::optional<std::vector<Monitor>> listMonitors(xcb_connection_t* connection, xcb_window_t root) {
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
    if (!reply) return std::nullopt;

    std::vector<Monitor> monitors;
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        Monitor monitor;
        monitor.info.displayID = it.data->name;
        monitor.info.width = it.data->width;
        monitor.info.height = it.data->height;
        monitor.x = it.data->x;
        monitor.y = it.data->y;
        monitors.push_back(monitor);
        // The name requests are all sent before the first reply is read, which avoids a round trip
        // per monitor. names[i] belongs to monitors[i].
        names.push_back(xcb_get_atom_name(connection, it.data->name));
    }
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(connection, names[i], nullptr));
        // A monitor whose name cannot be read stays in the list. The length is passed because the
        // name has no terminating zero.
        if (name)
            monitors[i].info.name.assign(xcb_get_atom_name_name(name.get()),
                                         static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
    }
    return monitors;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name, bool onlyIfExists) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace vantorel::x11
