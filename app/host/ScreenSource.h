// Which window-system layer captures the screen: the X server (X11ScreenCapture) or the
// desktop portal (PortalScreenCapture, for Wayland sessions). Chosen once at start from the
// session's environment unless the host program was told which one to use.
#pragma once

#include <optional>
#include <string_view>

namespace vantorel {

enum class ScreenSource { automatic, x11, portal };

// X11 when the session says it is X11, or says nothing and has no WAYLAND_DISPLAY; the portal
// otherwise (a Wayland session, where X clients see only other X clients). A source other than
// `automatic` is kept as it is. The arguments are the variables' values (null: unset).
ScreenSource resolveScreenSource(ScreenSource requested, const char* sessionType, const char* waylandDisplay);
// The same for this process's environment.
ScreenSource resolveScreenSource(ScreenSource requested);

// "auto", "x11" or "portal"; none for anything else.
std::optional<ScreenSource> parseScreenSource(std::string_view text);

}  // namespace vantorel
