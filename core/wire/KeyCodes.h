#pragma once
// The physical keys the remote-control extension carries: a browser's
// KeyboardEvent.code names and the Linux input event code of each key
// (linux/input-event-codes.h). The host turns the event code into its own X
// keycode (event code + 8 under the evdev and libinput drivers, and Xvfb's
// default map), so the host's own layout decides the character. The server
// refuses any other name. Pure functions; thread-safe.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantorel::wire {

struct KeyCode {
    std::string_view code;    // KeyboardEvent.code
    std::uint16_t eventCode;  // Linux KEY_*
};

/// Every carried key, in no particular order.
std::span<const KeyCode> keyCodes() noexcept;

/// The Linux event code of a KeyboardEvent.code, or nothing for a name the extension does not carry.
std::optional<std::uint16_t> eventCodeOf(std::string_view code) noexcept;

}  // namespace vantorel::wire
