/*
 * Converts the countdown between JSON and its two integers, range-checking what it reads, while
 * toJson writes the fields as they stand.
 */
#include "core/wire/SessionCountdown.h"

#include "core/wire/DecodingError.h"
#include "core/wire/JsonFields.h"

namespace vantorel {

SessionCountdown SessionCountdown::fromJson(const boost::json::value& v, std::string_view path) {
    namespace f = json_fields;
    const auto& o = f::object(v, path);
    SessionCountdown c{f::int64(o, "remainingMs", path), f::int64(o, "warningMs", path)};
    auto valid = [](std::int64_t ms) { return ms >= 0 && ms <= f::maxSafeInteger; };
    // Both bounds are inclusive: 0 passes, -1 throws. The message gives the object's path, not
    // which value failed.
    if (!valid(c.remainingMs) || !valid(c.warningMs))
        throw DecodingError(std::string(path) + ": Invalid session countdown milliseconds");
    return c;
}

boost::json::value SessionCountdown::toJson() const {
    return boost::json::object{{"remainingMs", remainingMs}, {"warningMs", warningMs}};
}

}  // namespace vantorel
