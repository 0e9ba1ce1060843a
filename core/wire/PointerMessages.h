#pragma once
// The pointer extension: the helper's pointer and short-lived ink strokes over
// the host's shared picture. The helper's page sends these on its socket; the
// server checks them and relays them, re-encoded, to the host's control
// channel, and only when the helper and the host both declared the extension
// ("pointer": pointerVersion in their "auth") and the host shares its screen.
// Coordinates are fractions of the shared picture: 0 is the left (top) edge,
// 1 the right (bottom) edge. Each record has a strict `fromJson` (a
// DecodingError names the member at fault) and a `toJson` that gives its
// members without "type". Pure values; thread-safe.
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorel::wire {

inline constexpr std::string_view typePointer = "pointer";    // where the helper's pointer is
inline constexpr std::string_view typeInk = "ink";            // points of one ink stroke
inline constexpr std::string_view typeInkClear = "inkClear";  // remove every stroke at once

/// The extension's version as both sides declare it ("pointer": 1).
inline constexpr std::int64_t pointerVersion = 1;
/// Points (x, y pairs) one "ink" message may carry, and one stroke in all.
inline constexpr std::size_t maxInkPointsPerMessage = 64;
inline constexpr std::size_t maxInkPointsPerStroke = 2048;
/// Stroke numbers are 1 ... maxInkStroke.
inline constexpr std::int64_t maxInkStroke = (std::int64_t{1} << 31) - 1;

/// True when an "auth" member declares the extension: an integer ≥ 1 (the
/// version). Lenient like the other capability members: anything else is "not declared".
bool declaresPointer(const boost::json::object& auth) noexcept;

struct PointerPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PointerPoint&, const PointerPoint&) = default;
};

/// "pointer": `visible` (required) and, while visible, `x` and `y` in 0 ... 1.
/// A hidden pointer (the helper's pointer left the picture) has no position.
struct HelperPointer {
    std::optional<PointerPoint> at;  // none: hidden

    static HelperPointer fromJson(const boost::json::object& o, std::string_view path = "pointer");
    boost::json::object toJson() const;
    friend bool operator==(const HelperPointer&, const HelperPointer&) = default;
};

/// "ink": the next points of stroke `stroke` (1 ... maxInkStroke), as a flat
/// array `points` [x0, y0, x1, y1, ...] of 1 to maxInkPointsPerMessage pairs,
/// each in 0 ... 1; `end` true with the stroke's last points.
struct InkStroke {
    std::int64_t stroke = 1;
    std::vector<PointerPoint> points;
    bool end = false;

    static InkStroke fromJson(const boost::json::object& o, std::string_view path = "ink");
    boost::json::object toJson() const;
    friend bool operator==(const InkStroke&, const InkStroke&) = default;
};

/// "inkClear": every stroke goes at once.
struct InkClear {
    static InkClear fromJson(const boost::json::object&, std::string_view = "inkClear") { return {}; }
    boost::json::object toJson() const { return {}; }
    friend bool operator==(const InkClear&, const InkClear&) = default;
};

using PointerMessage = std::variant<HelperPointer, InkStroke, InkClear>;

/// True for the three types above.
bool isPointerType(std::string_view type) noexcept;
/// The record of an object whose "type" is one of the three; throws
/// DecodingError when it does not decode.
PointerMessage decodePointerMessage(const boost::json::object& o, std::string_view type);
std::string_view typeOf(const PointerMessage& message);
/// The message as one JSON object with its "type", and as text ready to send.
boost::json::object toJson(const PointerMessage& message);
std::string encode(const PointerMessage& message);

}  // namespace vantorel::wire
