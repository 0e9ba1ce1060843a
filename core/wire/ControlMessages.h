#pragma once
// The remote-control extension: the helper asks for control, the host grants or
// denies it, and while a grant holds the helper's mouse and keyboard input is
// relayed to the host, which injects it into its desktop. Negotiated by
// "control": controlVersion in both peers' "auth"; the server relays none of
// these messages to a peer that did not declare it, and relays input only
// while the host's latest "state" grants control to the current helper socket.
// Coordinates are fractions of the shared picture as in the pointer extension.
// Each record has a strict `fromJson` (a DecodingError names the member at
// fault) and a `toJson` that gives its members without "type". Pure values;
// thread-safe.
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/wire/PointerMessages.h"

namespace vantorel::wire {

inline constexpr std::string_view typeControlRequest = "controlRequest";  // helper asks; relayed to the host
inline constexpr std::string_view typeControlRelease = "controlRelease";  // helper gives control back
inline constexpr std::string_view typeInput = "input";                    // helper's input events; relayed
inline constexpr std::string_view typeControlEnd = "controlEnd";          // server to host: the grant ended

/// The capability member in "auth" and the extension's version ("control": 1).
inline constexpr std::string_view capabilityControl = "control";
inline constexpr std::int64_t controlVersion = 1;
/// Events one "input" message may carry.
inline constexpr std::size_t maxInputEventsPerMessage = 32;
/// Wheel steps one event may carry on each axis (a notch of a common mouse wheel is one step).
inline constexpr std::int64_t maxWheelSteps = 10;

/// "move": the pointer goes to `x`, `y` (0 ... 1).
struct PointerMove {
    PointerPoint at;
    friend bool operator==(const PointerMove&, const PointerMove&) = default;
};

/// "button": button 1 (primary), 2 (middle) or 3 (secondary) goes down or up at `x`, `y`.
struct PointerButton {
    int button = 1;
    bool down = false;
    PointerPoint at;
    friend bool operator==(const PointerButton&, const PointerButton&) = default;
};

/// "wheel": whole steps, positive `dx` to the right and positive `dy` towards the
/// person (content moves up), each in -maxWheelSteps ... maxWheelSteps, not both 0.
struct WheelScroll {
    int dx = 0;
    int dy = 0;
    friend bool operator==(const WheelScroll&, const WheelScroll&) = default;
};

/// "key": a physical key goes down or up, named by its KeyboardEvent.code ("KeyA",
/// "ShiftLeft", ...) and limited to the codes of KeyCodes.h; the host's own layout
/// decides what character it makes.
struct KeyPress {
    std::string code;
    bool down = false;
    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

using InputEvent = std::variant<PointerMove, PointerButton, WheelScroll, KeyPress>;

/// "controlRequest": the helper asks to control the host's computer. Relayed as it is.
struct ControlRequest {
    static ControlRequest fromJson(const boost::json::object&, std::string_view = "controlRequest") { return {}; }
    boost::json::object toJson() const { return {}; }
    friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
};

/// "controlRelease": the helper gives control back.
struct ControlRelease {
    static ControlRelease fromJson(const boost::json::object&, std::string_view = "controlRelease") { return {}; }
    boost::json::object toJson() const { return {}; }
    friend bool operator==(const ControlRelease&, const ControlRelease&) = default;
};

/// "input": `events`, an array of 1 to maxInputEventsPerMessage objects, each with a
/// text `kind` ("move", "button", "wheel", "key") and that kind's members, all required.
struct RemoteInput {
    std::vector<InputEvent> events;

    static RemoteInput fromJson(const boost::json::object& o, std::string_view path = "input");
    boost::json::object toJson() const;
    friend bool operator==(const RemoteInput&, const RemoteInput&) = default;
};

/// Why the server ended a grant.
enum class ControlEndReason {
    released,        // the helper gave control back
    helperLeft,      // the helper's socket closed
    helperReplaced,  // another helper socket took the room's place
    sharingStopped,  // the host's state stopped sharing
};

std::string_view toString(ControlEndReason reason) noexcept;

/// "controlEnd": to the host, the grant it gave is over on the server's side; the
/// host stops injecting and releases what it holds down. `reason` is required; an
/// unknown reason text is refused (the host's connection drops the message).
struct ControlEnd {
    ControlEndReason reason = ControlEndReason::released;

    static ControlEnd fromJson(const boost::json::object& o, std::string_view path = "controlEnd");
    boost::json::object toJson() const;
    friend bool operator==(const ControlEnd&, const ControlEnd&) = default;
};

/// Where the helper's page stands, as its "snapshot" and "status" say in `control`
/// (only to a page that declared the extension).
enum class ControlAvailability {
    unavailable,  // the host did not declare it, is not connected or does not share
    available,    // the helper may ask
    requested,    // asked; the host has not answered
    granted,      // the helper's input reaches the host
};

std::string_view toString(ControlAvailability availability) noexcept;
std::optional<ControlAvailability> controlAvailabilityFrom(std::string_view text) noexcept;

/// True when an "auth" declares the extension: "control" an integer ≥ controlVersion.
/// Lenient like the other capability members: anything else is "not declared".
bool declaresControl(const boost::json::object& auth) noexcept;

}  // namespace vantorel::wire
