// PanelShortcut: the panel's global hot keys (compact form, and moving the panel).
#pragma once

#include <string_view>

namespace vantorel {

enum class PanelShortcut { compact, left, right, up, down };

constexpr std::string_view rawValue(PanelShortcut shortcut) noexcept {
    switch (shortcut) {
    case PanelShortcut::compact: return "compact";
    case PanelShortcut::left: return "left";
    case PanelShortcut::right: return "right";
    case PanelShortcut::up: return "up";
    case PanelShortcut::down: return "down";
    }
    return {};
}

}  // namespace vantorel
