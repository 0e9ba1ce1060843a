#pragma once
// The hot key that stops remote control at once: Ctrl+Alt+X. The panel grabs it whatever
// other modifiers are down (an injected Shift left down cannot block it), and the injector
// never presses its key while it holds Control and Alt itself, so the helper cannot press it.
#include <cstdint>

namespace vantorel {

inline constexpr const char* stopControlHotKeyText = "Ctrl+Alt+X";
/// Linux input event codes (linux/input-event-codes.h) of the hot key's key and modifiers.
inline constexpr std::uint16_t stopControlKeyCode = 45;               // KEY_X
inline constexpr std::uint16_t stopControlControlCodes[] = {29, 97};  // KEY_LEFTCTRL, KEY_RIGHTCTRL
inline constexpr std::uint16_t stopControlAltCodes[] = {56, 100};     // KEY_LEFTALT, KEY_RIGHTALT

}  // namespace vantorel
