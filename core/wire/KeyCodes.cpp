/*
 * Holds the fixed table that pairs each carried KeyboardEvent.code name with its Linux event code,
 * and answers lookups from it. The table is constexpr and never changes, so the functions share it
 * without locking. One function exposes the whole table and the other searches it by name. A key
 * that is not listed cannot be translated, so adding an entry here is what makes a new key known
 * to both.
 */
#include "core/wire/KeyCodes.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>

namespace vantorel::wire {
namespace {

// The keys of a full-size PC keyboard with the ISO and Japanese extras; media and
// power keys are left out: a helper has no need to press them on the host.
constexpr std::array<KeyCode, 108> table{{
    {"KeyA", KEY_A},
    {"KeyB", KEY_B},
    {"KeyC", KEY_C},
    {"KeyD", KEY_D},
    {"KeyE", KEY_E},
    {"KeyF", KEY_F},
    {"KeyG", KEY_G},
    {"KeyH", KEY_H},
    {"KeyI", KEY_I},
    {"KeyJ", KEY_J},
    {"KeyK", KEY_K},
    {"KeyL", KEY_L},
    {"KeyM", KEY_M},
    {"KeyN", KEY_N},
    {"KeyO", KEY_O},
    {"KeyP", KEY_P},
    {"KeyQ", KEY_Q},
    {"KeyR", KEY_R},
    {"KeyS", KEY_S},
    {"KeyT", KEY_T},
    {"KeyU", KEY_U},
    {"KeyV", KEY_V},
    {"KeyW", KEY_W},
    {"KeyX", KEY_X},
    {"KeyY", KEY_Y},
    {"KeyZ", KEY_Z},
    {"Digit0", KEY_0},
    {"Digit1", KEY_1},
    {"Digit2", KEY_2},
    {"Digit3", KEY_3},
    {"Digit4", KEY_4},
    {"Digit5", KEY_5},
    {"Digit6", KEY_6},
    {"Digit7", KEY_7},
    {"Digit8", KEY_8},
    {"Digit9", KEY_9},
    {"F1", KEY_F1},
    {"F2", KEY_F2},
    {"F3", KEY_F3},
    {"F4", KEY_F4},
    {"F5", KEY_F5},
    {"F6", KEY_F6},
    {"F7", KEY_F7},
    {"F8", KEY_F8},
    {"F9", KEY_F9},
    {"F10", KEY_F10},
    {"F11", KEY_F11},
    {"F12", KEY_F12},
    {"Escape", KEY_ESC},
    {"Tab", KEY_TAB},
    {"CapsLock", KEY_CAPSLOCK},
    {"ShiftLeft", KEY_LEFTSHIFT},
    {"ShiftRight", KEY_RIGHTSHIFT},
    {"ControlLeft", KEY_LEFTCTRL},
    {"ControlRight", KEY_RIGHTCTRL},
    {"AltLeft", KEY_LEFTALT},
    {"AltRight", KEY_RIGHTALT},
    {"MetaLeft", KEY_LEFTMETA},
    {"MetaRight", KEY_RIGHTMETA},
    {"ContextMenu", KEY_COMPOSE},
    {"Space", KEY_SPACE},
    {"Enter", KEY_ENTER},
    {"Backspace", KEY_BACKSPACE},
    {"Delete", KEY_DELETE},
    {"Insert", KEY_INSERT},
    {"Home", KEY_HOME},
    {"End", KEY_END},
    {"PageUp", KEY_PAGEUP},
    {"PageDown", KEY_PAGEDOWN},
    {"ArrowUp", KEY_UP},
    {"ArrowDown", KEY_DOWN},
    {"ArrowLeft", KEY_LEFT},
    {"ArrowRight", KEY_RIGHT},
    {"Minus", KEY_MINUS},
    {"Equal", KEY_EQUAL},
    {"BracketLeft", KEY_LEFTBRACE},
    {"BracketRight", KEY_RIGHTBRACE},
    {"Backslash", KEY_BACKSLASH},
    {"Semicolon", KEY_SEMICOLON},
    {"Quote", KEY_APOSTROPHE},
    {"Backquote", KEY_GRAVE},
    {"Comma", KEY_COMMA},
    {"Period", KEY_DOT},
    {"Slash", KEY_SLASH},
    {"IntlBackslash", KEY_102ND},
    {"IntlRo", KEY_RO},
    {"IntlYen", KEY_YEN},
    {"NumLock", KEY_NUMLOCK},
    {"NumpadDivide", KEY_KPSLASH},
    {"NumpadMultiply", KEY_KPASTERISK},
    {"NumpadSubtract", KEY_KPMINUS},
    {"NumpadAdd", KEY_KPPLUS},
    {"NumpadEnter", KEY_KPENTER},
    {"NumpadDecimal", KEY_KPDOT},
    {"NumpadEqual", KEY_KPEQUAL},
    {"PrintScreen", KEY_SYSRQ},
    {"ScrollLock", KEY_SCROLLLOCK},
    {"Pause", KEY_PAUSE},
    {"Numpad0", KEY_KP0},
    {"Numpad1", KEY_KP1},
    {"Numpad2", KEY_KP2},
    {"Numpad3", KEY_KP3},
    {"Numpad4", KEY_KP4},
    {"Numpad5", KEY_KP5},
    {"Numpad6", KEY_KP6},
    {"Numpad7", KEY_KP7},
    {"Numpad8", KEY_KP8},
    {"Numpad9", KEY_KP9},
}};

}  // namespace

// The span points at the constexpr table, so it stays valid for the whole program and nothing is
// copied. The array size is written out as 108: a new entry must raise it or the initializer does
// not compile, and a size above the number of entries would add blank ones with event code 0.
std::span<const KeyCode> keyCodes() noexcept { return table; }

// A linear search with an exact, case-sensitive match: "KeyA" gives KEY_A, which is 30, while
// "keya" or "a" gives nothing. Callers must test the optional and not the number in it.
std::optional<std::uint16_t> eventCodeOf(std::string_view code) noexcept {
    const auto* it = std::find_if(table.begin(), table.end(), [&](const KeyCode& k) { return k.code == code; });
    if (it == table.end()) return std::nullopt;
    return it->eventCode;
}

}  // namespace vantorel::wire
