/*
 * Draws the test windows over one xcb connection, opened in the constructor and used by every
 * method. Windows made by create and createFramed are placed as asked, so a single round trip to
 * the server, done by sync, is enough before the method returns. A window manager acts later,
 * through its own connection, so createManaged and moveManaged poll the server for the result
 * instead, with a bound on the number of polls.
 */
#include "tests/capture/TestWindows.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <chrono>
#include <thread>

namespace vantorel::test {

TestWindows::TestWindows(const std::string& displayName) {
    int screenNumber = 0;
    connection_ = xcb_connect(displayName.c_str(), &screenNumber);
    // xcb_connect does not return null on failure; it returns a connection in an error state, so
    // this check has to come before any other use.
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + displayName);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The display name decides the screen number, and the setup data offers the screens only
    // through an iterator, so it is stepped that many times.
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
    screen_ = it.data;
    const char* name = "_NET_WM_PID";
    // The 0 asks the server to create the atom if no client has named it yet, as on a fresh server
    // without a window manager.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    pidAtom_ = reply ? reply->atom : 0;
    std::free(reply);
}

// Closing the connection also makes the server destroy the windows created through it, so tests
// need not destroy each one.
TestWindows::~TestWindows() { xcb_disconnect(connection_); }

xcb_window_t TestWindows::create(int x, int y, int width, int height, Colour colour, std::optional<std::uint32_t> pid) {
    xcb_window_t window = xcb_generate_id(connection_);
    // Packs the colour as 0xRRGGBB, which fits a 24-bit true-colour root visual: {230, 20, 20}
    // becomes 0xE61414.
    const std::uint32_t pixel = (std::uint32_t{colour.red} << 16) | (std::uint32_t{colour.green} << 8) | colour.blue;
    // The values must stand in the order of their mask bits: the background pixel first, then
    // override-redirect. The 1 keeps a window manager from framing or moving the window.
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
    // Created without a pid, so only the inner window names an owner and a reader has to look
    // below the top level to find it.
    xcb_window_t outer = create(x, y, width, height, frame);
    xcb_window_t inner = xcb_generate_id(connection_);
    const std::uint32_t pixel = (std::uint32_t{content.red} << 16) | (std::uint32_t{content.green} << 8) | content.blue;
    // The position is relative to the outer window, and the border is taken off on both sides:
    // 400x300 with an inset of 20 leaves 360x260 at (20, 20). The inset must stay below half of
    // either side.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, inner, outer, static_cast<std::int16_t>(inset),
                      static_cast<std::int16_t>(inset), static_cast<std::uint16_t>(width - 2 * inset),
                      static_cast<std::uint16_t>(height - 2 * inset), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL, &pixel);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, inner, pidAtom_, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(connection_, inner);
    sync();
    return outer;
}

xcb_window_t TestWindows::createManaged(int x, int y, int width, int height, Colour colour, const std::string& title) {
    xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t pixel = (std::uint32_t{colour.red} << 16) | (std::uint32_t{colour.green} << 8) | colour.blue;
    // Override-redirect is not set here, so mapping the window goes through the window manager.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL, &pixel);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    // WM_NORMAL_HINTS: flags USPosition | USSize, then x, y, width, height (and unused fields).
    std::uint32_t hints[18] = {1 | 2, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                               static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, hints);
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
    // Framed: its parent is no longer the root (bounded; the window manager answers in ms).
    for (int i = 0; i < 500; ++i) {
        // Each poll is a round trip, and the reply is the caller's to free. After 500 polls
        // without a frame the method carries on.
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        const bool framed = tree && tree->parent != screen_->root;
        std::free(tree);
        if (framed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A window manager still starting up on a loaded machine has been seen to frame the first
    // window at 1x1 in the middle of the screen: ask again for the place and size until they hold.
    // Held for 100 ms in a row, since the odd size can come just after the right one.
    for (int i = 0, held = 0; i < 500 && held < 10; ++i) {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        // Only the size is compared, because a framed window's x and y are relative to its frame
        // and not to the root.
        const bool sized = geometry && geometry->width == width && geometry->height == height;
        std::free(geometry);
        if (sized) {
            ++held;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // One wrong size restarts the count, so ten matching polls must follow each other.
        held = 0;
        const std::uint32_t place[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                       static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        xcb_configure_window(connection_, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             place);
        xcb_flush(connection_);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sync();
    return window;
}

void TestWindows::moveManaged(xcb_window_t window, int x, int y) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection_);
    const auto before = placeOf(window);
    // Waits for the content to leave its earlier place, not for x and y themselves, since a
    // frame's border can shift the content away from them.
    for (int i = 0; i < 500 && placeOf(window) == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::pair<int, int> TestWindows::placeOf(xcb_window_t window) {
    // Translates the window's own origin to root coordinates, which works however deeply it is
    // framed. Without a reply the result is (-1, -1).
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, screen_->root, 0, 0), nullptr);
    std::pair<int, int> result{place ? place->dst_x : -1, place ? place->dst_y : -1};
    std::free(place);
    return result;
}

void TestWindows::map(xcb_window_t window) {
    xcb_map_window(connection_, window);
    sync();
}

void TestWindows::unmap(xcb_window_t window) {
    xcb_unmap_window(connection_, window);
    sync();
}

void TestWindows::destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    sync();
}

void TestWindows::warpPointer(int x, int y) {
    // With no source window the move is unconditional, and the target is absolute within the root.
    xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    sync();
}

void TestWindows::sync() {
    // The request itself is unimportant; it was chosen for having a reply. The server handles one
    // connection's requests in order, so the reply proves that the earlier ones are done.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace vantorel::test
