#include "core/wire/ControlMessages.h"

#include "core/wire/DecodingError.h"
#include "core/wire/JsonFields.h"
#include "core/wire/KeyCodes.h"

#include <boost/json/array.hpp>

#include <array>
#include <cmath>
#include <string>

namespace vantorel::wire {
namespace {

namespace json = boost::json;
namespace f = json_fields;

std::string at(std::string_view path, std::string_view member) { return std::string(path) + "." + std::string(member); }

PointerPoint place(const json::object& o, std::string_view path) {
    auto fraction = [&](std::string_view key) {
        const double d = f::number(o, key, path);
        if (d < 0 || d > 1) throw DecodingError(at(path, key) + ": expected 0 ... 1");
        return d;
    };
    return {fraction("x"), fraction("y")};
}

int steps(const json::object& o, std::string_view key, std::string_view path) {
    const std::int64_t n = f::int64(o, key, path);
    if (n < -maxWheelSteps || n > maxWheelSteps) throw DecodingError(at(path, key) + ": expected -10 ... 10");
    return static_cast<int>(n);
}

InputEvent event(const json::object& o, std::string_view path) {
    const std::string kind = f::string(o, "kind", path);
    if (kind == "move") return PointerMove{place(o, path)};
    if (kind == "button") {
        const std::int64_t button = f::int64(o, "button", path);
        if (button < 1 || button > 3) throw DecodingError(at(path, "button") + ": expected 1, 2 or 3");
        return PointerButton{static_cast<int>(button), f::boolean(o, "down", path), place(o, path)};
    }
    if (kind == "wheel") {
        WheelScroll w{steps(o, "dx", path), steps(o, "dy", path)};
        if (w.dx == 0 && w.dy == 0) throw DecodingError(std::string(path) + ": a wheel event without steps");
        return w;
    }
    if (kind == "key") {
        KeyPress k{f::string(o, "code", path), f::boolean(o, "down", path)};
        if (!eventCodeOf(k.code)) throw DecodingError(at(path, "code") + ": not a key this extension carries");
        return k;
    }
    throw DecodingError(at(path, "kind") + ": expected \"move\", \"button\", \"wheel\" or \"key\"");
}

json::object toObject(const InputEvent& e) {
    struct Encode {
        json::object operator()(const PointerMove& m) const { return {{"kind", "move"}, {"x", m.at.x}, {"y", m.at.y}}; }
        json::object operator()(const PointerButton& b) const {
            return {{"kind", "button"}, {"button", b.button}, {"down", b.down}, {"x", b.at.x}, {"y", b.at.y}};
        }
        json::object operator()(const WheelScroll& w) const { return {{"kind", "wheel"}, {"dx", w.dx}, {"dy", w.dy}}; }
        json::object operator()(const KeyPress& k) const { return {{"kind", "key"}, {"code", k.code}, {"down", k.down}}; }
    };
    return std::visit(Encode{}, e);
}

constexpr std::array<std::string_view, 4> endReasons{"released", "helperLeft", "helperReplaced", "sharingStopped"};
constexpr std::array<std::string_view, 4> availabilities{"unavailable", "available", "requested", "granted"};

}  // namespace

RemoteInput RemoteInput::fromJson(const json::object& o, std::string_view path) {
    const auto& v = f::member(o, "events", path);
    const std::string where = at(path, "events");
    if (!v.is_array()) throw DecodingError(where + ": expected an array");
    const auto& a = v.get_array();
    // Checked before anything is read, so a huge array costs no more work.
    if (a.empty() || a.size() > maxInputEventsPerMessage) throw DecodingError(where + ": expected 1 to 32 events");
    RemoteInput input;
    input.events.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string item = where + "[" + std::to_string(i) + "]";
        input.events.push_back(event(f::object(a[i], item), item));
    }
    return input;
}

json::object RemoteInput::toJson() const {
    json::array a;
    a.reserve(events.size());
    for (const auto& e : events) a.emplace_back(toObject(e));
    return {{"events", std::move(a)}};
}

std::string_view toString(ControlEndReason reason) noexcept { return endReasons[static_cast<std::size_t>(reason)]; }

ControlEnd ControlEnd::fromJson(const json::object& o, std::string_view path) {
    const std::string reason = f::string(o, "reason", path);
    for (std::size_t i = 0; i < endReasons.size(); ++i)
        if (endReasons[i] == reason) return ControlEnd{static_cast<ControlEndReason>(i)};
    throw DecodingError(at(path, "reason") + ": not a known reason");
}

json::object ControlEnd::toJson() const { return {{"reason", toString(reason)}}; }

std::string_view toString(ControlAvailability availability) noexcept {
    return availabilities[static_cast<std::size_t>(availability)];
}

std::optional<ControlAvailability> controlAvailabilityFrom(std::string_view text) noexcept {
    for (std::size_t i = 0; i < availabilities.size(); ++i)
        if (availabilities[i] == text) return static_cast<ControlAvailability>(i);
    return std::nullopt;
}

bool declaresControl(const json::object& auth) noexcept {
    const auto* v = auth.if_contains(capabilityControl);
    if (!v) return false;
    const auto n = f::integral(*v);
    return n && *n >= controlVersion;
}

}  // namespace vantorel::wire
