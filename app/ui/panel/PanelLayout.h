// PanelLayout: which arrangement the expanded panel shows, as reported to the window:
// the launcher (signed in, no session) with its measured content height, a session being set
// up, or a session with its invite and transcript.
#pragma once

#include <variant>

namespace vantorel {

struct LauncherLayout {
    double height = 0;
    friend bool operator==(const LauncherLayout&, const LauncherLayout&) = default;
};
struct StartingLayout {
    friend bool operator==(const StartingLayout&, const StartingLayout&) = default;
};
struct SessionLayout {
    friend bool operator==(const SessionLayout&, const SessionLayout&) = default;
};

using PanelLayout = std::variant<LauncherLayout, StartingLayout, SessionLayout>;

}  // namespace vantorel
