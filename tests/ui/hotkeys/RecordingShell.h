// RecordingShell: the hooks PanelHotKeys is given, bound to plain fields the way the shell binds
// them to the panel and AppModel, so tests read back every move, toggle, mask and notice.
#pragma once

#include "app/ui/hotkeys/PanelHotKeys.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::ui::test {

struct Move {
    int dx = 0;
    int dy = 0;
    friend bool operator==(const Move&, const Move&) = default;
    friend void PrintTo(const Move& move, std::ostream* out) { *out << '(' << move.dx << ", " << move.dy << ')'; }
};

inline constexpr Move moveLeft{-10, 0};
inline constexpr Move moveRight{10, 0};
inline constexpr Move moveUp{0, -10};
inline constexpr Move moveDown{0, 10};

struct RecordingShell {
    bool welcome = false;
    int toggles = 0;
    int pointerToggles = 0;
    std::vector<Move> moves;
    std::map<PanelShortcut, std::uint32_t> modifiers;
    std::vector<std::string> notices;

    std::size_t count(Move move) const {
        return static_cast<std::size_t>(std::count(moves.begin(), moves.end(), move));
    }

    PanelHotKeys::Hooks hooks() {
        return {
            .toggleCompact = [this] { ++toggles; },
            .move =
                [this](int dx, int dy) {
                    moves.push_back({dx, dy});
                },
            .showsWelcome = [this] { return welcome; },
            .modifiers = [this] { return modifiers; },
            .setModifiers = [this](std::map<PanelShortcut, std::uint32_t> m) { modifiers = std::move(m); },
            .notices = [this] { return notices; },
            .setNotices = [this](std::vector<std::string> n) { notices = std::move(n); },
            // Bound only by the tests of the pointer's key (PanelHotKeysTest); optional in the shell's hooks.
            .togglePointer = {},
            // Bound only by the tests of the stop key of remote control.
            .stopControl = {},
        };
    }
};

}  // namespace vantorel::ui::test
