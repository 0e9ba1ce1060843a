/*
 * Creates plain coloured windows over a private XCB connection, so that capture code on another
 * connection has known pixels to find. The constructor picks the screen and looks up the atom that
 * the window-creating methods use to mark an owner. Each method that changes the screen ends in
 * sync(), so its effect is in place on the server when it returns.
 */
#include "tests/capture/TestWindows.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vantorel::test {

TestWindows::TestWindows(const std::string& displayName) {
    int screenNumber = 0;
    connection_ = xcb_connect(displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + displayName);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // xcb_connect took the screen number from the display name; the iterator has to be stepped to
    // that screen.
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    screen_ = it.data;
    const char* name = "_NET_WM_PID";
    // The 0 asks the server to create the atom if no client has used the name yet.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    pidAtom_ = reply ? reply->atom : 0;
    std::free(reply);
}

TestWindows::~TestWindows() { xcb_disconnect(connection_); }

xcb_window_t TestWindows::create(int x, int y, int width, int height, Colour colour, std::optional<std::uint32_t> pid) {
    xcb_window_t window = xcb_generate_id(connection_);
    // Packs the colour as 0xRRGGBB, which needs a root visual with that layout: {230, 20, 20}
    // becomes 0xE61414.
    const std::uint32_t pixel = (std::uint32_t{colour.red} << 16) | (std::uint32_t{colour.green} << 8) | colour.blue;
    // The values must follow the order of the mask bits: background pixel first, then
    // override-redirect, which keeps a window manager from moving or framing the window.
    const std::uint32_t values[] = {pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    if (pid) xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, pidAtom_, XCB_ATOM_CARDINAL, 32, 1, &*pid);
    xcb_map_window(connection_, window);
    sync();
    return window;
}

xcb_window_t TestWindows::createFramed(int x, int y, int width, int height, int inset, Colour frame, Colour content,
                                       std::uint32_t pid) {
    // Created without a pid, so only the child names an owner. The child's position is relative to
    // this window, and its size loses the inset on both sides: 400 wide with inset 20 leaves 360.
    xcb_window_t outer = create(x, y, width, height, frame);
    xcb_window_t inner = xcb_generate_id(connection_);
    const std::uint32_t pixel = (std::uint32_t{content.red} << 16) | (std::uint32_t{content.green} << 8) | content.blue;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, inner, outer, static_cast<std::int16_t>(inset),
                      static_cast<std::int16_t>(inset), static_cast<std::uint16_t>(width - 2 * inset),
                      static_cast<std::uint16_t>(height - 2 * inset), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL, &pixel);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, inner, pidAtom_, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(connection_, inner);
    sync();
    return outer;
}

void TestWindows::destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    sync();
}

void TestWindows::warpPointer(int x, int y) {
    // No source window means the move is unconditional; the root as destination makes x and y
    // screen coordinates.
    xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    sync();
}

void TestWindows::sync() {
    // The server handles one connection's requests in order, so a reply to this harmless query
    // proves that the earlier ones are done. The reply is only freed.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace vantorel::test
