// What can be captured: the displays (RandR monitors on X11) and the running applications
// whose windows a stream can leave out, plus the filter that picks one display.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantorel {

struct DisplayInfo {
    // Stable while the display exists (the monitor's name atom on X11).
    std::uint32_t displayID = 0;
    int width = 0;
    int height = 0;
    // Shown to the host when choosing; may be empty.
    std::string name;
    bool operator==(const DisplayInfo&) const = default;
};

struct ApplicationInfo {
    pid_t processID = 0;
    bool operator==(const ApplicationInfo&) const = default;
};

struct ShareableContent {
    std::vector<DisplayInfo> displays;
    std::vector<ApplicationInfo> applications;
};

class PrivateWindows;

// One display, with the windows of the listed applications left out (filled with a neutral
// colour on X11, where windows cannot be removed from the picture), and the visible part of
// the host's private windows filled the same way (X11 only; the set may change while a stream
// runs, and none means no private windows).
struct ContentFilter {
    DisplayInfo display;
    std::vector<ApplicationInfo> excludedApplications;
    std::shared_ptr<const PrivateWindows> privateWindows = nullptr;
};

}  // namespace vantorel
