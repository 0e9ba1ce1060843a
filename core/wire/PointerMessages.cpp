/*
 * Converts the pointer extension's records to and from JSON. Decoding starts in
 * `decodePointerMessage`, which picks the record by type; the record's `fromJson` then checks each
 * member, with every coordinate going through `fraction`, and throws a DecodingError at the first
 * fault. Encoding runs the other way: `encode` serializes what `toJson` builds from the record's
 * members and the name from `typeOf`. Nothing is kept between calls.
 */
#include "core/wire/PointerMessages.h"

#include "core/wire/DecodingError.h"
#include "core/wire/JsonFields.h"

#include <boost/json/serialize.hpp>

#include <cmath>
#include <string>

namespace vantorel::wire {
namespace {

namespace json = boost::json;
namespace f = json_fields;

// A whole number in JSON text parses as an integer, not a double, so an edge sent as 0 or 1
// arrives in another kind than 0.5; all three number kinds are therefore taken.
double fraction(const json::value& v, std::string_view where) {
    double d = 0;
    if (v.is_double()) {
        d = v.get_double();
    } else if (v.is_int64()) {
        d = static_cast<double>(v.get_int64());
    } else if (v.is_uint64()) {
        d = static_cast<double>(v.get_uint64());
    } else {
        throw DecodingError(std::string(where) + ": expected a number");
    }
    // Also refuses the infinities the parser makes of numbers beyond a double's range.
    if (!std::isfinite(d) || d < 0 || d > 1) throw DecodingError(std::string(where) + ": expected 0 ... 1");
    return d;
}

PointerPoint point(const json::object& o, std::string_view path) {
    return {fraction(f::member(o, "x", path), std::string(path) + ".x"),
            fraction(f::member(o, "y", path), std::string(path) + ".y")};
}

}  // namespace

bool declaresPointer(const json::object& auth) noexcept {
    const auto* v = auth.if_contains("pointer");
    if (!v) return false;
    const auto n = f::integral(*v);
    // A higher version also declares the extension: 2 passes, 0 does not.
    return n && *n >= pointerVersion;
}

HelperPointer HelperPointer::fromJson(const json::object& o, std::string_view path) {
    HelperPointer p;
    // A hidden pointer's `x` and `y` are never read, so even malformed ones are accepted and
    // dropped.
    if (f::boolean(o, "visible", path)) p.at = point(o, path);
    return p;
}

json::object HelperPointer::toJson() const {
    json::object o;
    o["visible"] = at.has_value();
    if (at) {
        o["x"] = at->x;
        o["y"] = at->y;
    }
    return o;
}

InkStroke InkStroke::fromJson(const json::object& o, std::string_view path) {
    InkStroke s;
    s.stroke = f::int64(o, "stroke", path);
    if (s.stroke < 1 || s.stroke > maxInkStroke)
        throw DecodingError(std::string(path) + ".stroke: expected 1 ... 2^31 - 1");
    s.end = f::boolean(o, "end", path);
    const auto& v = f::member(o, "points", path);
    const std::string where = std::string(path) + ".points";
    if (!v.is_array()) throw DecodingError(where + ": expected an array");
    // `get_array` needs the value to be an array, so the kind check must come first.
    const auto& a = v.get_array();
    // Checked before anything is read, so a huge array costs no more work.
    if (a.empty() || a.size() % 2 != 0 || a.size() > 2 * maxInkPointsPerMessage)
        throw DecodingError(where + ": expected 1 to 64 pairs of numbers");
    s.points.reserve(a.size() / 2);
    // The even size checked above keeps `i + 1` in range: [0.1, 0.2, 0.3, 0.4] gives the points
    // (0.1, 0.2) and (0.3, 0.4).
    for (std::size_t i = 0; i < a.size(); i += 2)
        s.points.push_back({fraction(a[i], where), fraction(a[i + 1], where)});
    return s;
}

json::object InkStroke::toJson() const {
    json::array a;
    a.reserve(points.size() * 2);
    for (const auto& p : points) {
        a.emplace_back(p.x);
        a.emplace_back(p.y);
    }
    return {{"stroke", stroke}, {"points", std::move(a)}, {"end", end}};
}

bool isPointerType(std::string_view type) noexcept {
    return type == typePointer || type == typeInk || type == typeInkClear;
}

PointerMessage decodePointerMessage(const json::object& o, std::string_view type) {
    if (type == typePointer) return HelperPointer::fromJson(o);
    if (type == typeInk) return InkStroke::fromJson(o);
    if (type == typeInkClear) return InkClear::fromJson(o);
    throw DecodingError("type: not a pointer message");
}

std::string_view typeOf(const PointerMessage& message) {
    // One overload per record: a record added to the variant does not compile here until it has
    // its type.
    struct Type {
        std::string_view operator()(const HelperPointer&) const { return typePointer; }
        std::string_view operator()(const InkStroke&) const { return typeInk; }
        std::string_view operator()(const InkClear&) const { return typeInkClear; }
    };
    return std::visit(Type{}, message);
}

json::object toJson(const PointerMessage& message) {
    json::object o = std::visit([](const auto& m) { return m.toJson(); }, message);
    // Set after the record's members, since their `toJson` leaves the type out.
    o["type"] = typeOf(message);
    return o;
}

std::string encode(const PointerMessage& message) { return json::serialize(toJson(message)); }

}  // namespace vantorel::wire
