#include "app/host/ScreenSource.h"

#include <cstdlib>
#include <string>

namespace vantorel {

ScreenSource resolveScreenSource(ScreenSource requested, const char* sessionType, const char* waylandDisplay) {
    if (requested != ScreenSource::automatic) return requested;
    const std::string_view type = sessionType ? sessionType : "";
    if (type == "x11") return ScreenSource::x11;
    if (type == "wayland") return ScreenSource::portal;
    return waylandDisplay && *waylandDisplay ? ScreenSource::portal : ScreenSource::x11;
}

ScreenSource resolveScreenSource(ScreenSource requested) {
    return resolveScreenSource(requested, std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"));
}

std::optional<ScreenSource> parseScreenSource(std::string_view text) {
    if (text == "auto") return ScreenSource::automatic;
    if (text == "x11") return ScreenSource::x11;
    if (text == "portal") return ScreenSource::portal;
    return std::nullopt;
}

}  // namespace vantorel
