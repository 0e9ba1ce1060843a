// PrivateWindow: one window the host keeps out of the picture: the window system's id (an X11
// client window) and the title it had when it was marked, for the panel's list.
#pragma once

#include <cstdint>
#include <string>

namespace vantorel {

struct PrivateWindow {
    std::uint32_t window = 0;
    std::string title;
    bool operator==(const PrivateWindow&) const = default;
};

}  // namespace vantorel
