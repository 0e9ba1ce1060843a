// Test helper: draws solid-coloured windows on an X server (no window manager needed) and
// moves the pointer, through a connection of its own.
#pragma once

#include "app/capture/screen/FrameGenerator.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vantorel::test {

class TestWindows {
public:
    explicit TestWindows(const std::string& displayName);
    ~TestWindows();
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;

    // A mapped window filled with `colour`; with `pid`, its _NET_WM_PID says which process owns it.
    xcb_window_t create(int x, int y, int width, int height, Colour colour, std::optional<std::uint32_t> pid = {});
    // A frame window (no owner) holding a child window owned by `pid`, as a reparenting window
    // manager arranges an application's window; the child is inset by `inset` pixels.
    xcb_window_t createFramed(int x, int y, int width, int height, int inset, Colour frame, Colour content,
                              std::uint32_t pid);
    // A window left to the window manager (not override-redirect) with `title`, asking for its
    // place as the user's (USPosition). Answers once the window manager has framed it.
    xcb_window_t createManaged(int x, int y, int width, int height, Colour colour, const std::string& title);
    // Asks for a managed window's new place; answers once its content is there.
    void moveManaged(xcb_window_t window, int x, int y);
    // Where a window's content is, in root coordinates.
    std::pair<int, int> placeOf(xcb_window_t window);
    void map(xcb_window_t window);
    void unmap(xcb_window_t window);
    void destroy(xcb_window_t window);
    void warpPointer(int x, int y);
    // Waits until the server has handled everything sent so far.
    void sync();

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_atom_t pidAtom_ = 0;
};

}  // namespace vantorel::test
