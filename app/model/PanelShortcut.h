// PanelShortcut: the panel's global hot keys (compact form, and moving the panel).
#pragma once

#include <cstdint>
#include <string_view>

namespace vantorel {

/// `pointer` hides and shows the helper's pointer overlay (Ctrl+Alt+P, no fallback);
/// `stopControl` stops remote control at once (Ctrl+Alt+X whatever else is held, no fallback).
enum class PanelShortcut { compact, left, right, up, down, pointer, stopControl };

/// The modifier masks published for registered hot keys: Control-Option (Ctrl+Alt) and the
/// fallback Control-Command-Shift (Ctrl+Super+Shift).
inline constexpr std::uint32_t ctrlAltMask = 0x1800;
inline constexpr std::uint32_t ctrlSuperShiftMask = 0x1300;

constexpr std::string_view rawValue(PanelShortcut shortcut) noexcept {
    switch (shortcut) {
    case PanelShortcut::compact:
        return "compact";
    case PanelShortcut::left:
        return "left";
    case PanelShortcut::right:
        return "right";
    case PanelShortcut::up:
        return "up";
    case PanelShortcut::down:
        return "down";
    case PanelShortcut::pointer:
        return "pointer";
    case PanelShortcut::stopControl:
        return "stopControl";
    }
    return {};
}

}  // namespace vantorel
