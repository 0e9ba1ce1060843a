/*
 * Reads typed values out of a parsed JSON object. The readers of required members look the key up
 * through member, check the stored type and report a mismatch through fail. The integer rule lives
 * in integral: int64 turns its empty result into an error, while serverNow passes it on as none.
 */
#include "core/wire/JsonFields.h"

#include <cmath>

#include "core/wire/DecodingError.h"

namespace vantorel::json_fields {
namespace {

// An empty path gives the bare key: "message" and "seq" join to "message.seq", "" and "seq" to
// "seq".
std::string at(std::string_view path, std::string_view key) {
    std::string out(path);
    if (!out.empty()) out.push_back('.');
    out.append(key);
    return out;
}

// Never returns, so callers can use the iterator or value right after their check, and number
// needs no final return.
[[noreturn]] void fail(std::string_view path, std::string_view key, std::string_view what) {
    throw DecodingError(at(path, key) + ": " + std::string(what));
}

}  // namespace

const boost::json::object& object(const boost::json::value& v, std::string_view path) {
    if (!v.is_object()) throw DecodingError(std::string(path) + ": expected an object");
    return v.get_object();
}

// The reference points into `o`, which must outlive it and stay unmodified while it is used.
const boost::json::value& member(const boost::json::object& o, std::string_view key, std::string_view path) {
    auto it = o.find(key);
    if (it == o.end()) fail(path, key, "missing");
    return it->value();
}

bool boolean(const boost::json::object& o, std::string_view key, std::string_view path) {
    const auto& v = member(o, key, path);
    if (!v.is_bool()) fail(path, key, "expected true or false");
    return v.get_bool();
}

std::string string(const boost::json::object& o, std::string_view key, std::string_view path) {
    const auto& v = member(o, key, path);
    if (!v.is_string()) fail(path, key, "expected a string");
    return std::string(v.get_string());
}

std::int64_t int64(const boost::json::object& o, std::string_view key, std::string_view path) {
    const auto& v = member(o, key, path);
    auto n = integral(v);
    if (!n) fail(path, key, "expected an integer");
    return *n;
}

double number(const boost::json::object& o, std::string_view key, std::string_view path) {
    const auto& v = member(o, key, path);
    if (v.is_double()) {
        // The parser reads a number beyond a double's range as an infinity,
        // which no JSON text can carry back.
        if (!std::isfinite(v.get_double())) fail(path, key, "expected a finite number");
        return v.get_double();
    }
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    if (v.is_uint64()) return static_cast<double>(v.get_uint64());
    fail(path, key, "expected a number");
}

std::optional<std::int64_t> integral(const boost::json::value& v) noexcept {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64()) {
        // Checked before the cast, since 9223372036854775808 has no int64 counterpart.
        if (v.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v.get_uint64());
    }
    // INT64_MAX has no exact double and rounds up to 2^63, so the upper limit is that power,
    // excluded. 1e3 gives 1000; 1.5 gives none.
    if (v.is_double()) {
        const double d = v.get_double();
        // [-2^63, 2^63): the doubles that convert to int64 without overflow.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> serverNow(const boost::json::object& o) noexcept {
    auto it = o.find("serverNow");
    if (it == o.end()) return std::nullopt;
    auto n = integral(it->value());
    // Within this range a double holds each integer exactly: 9007199254740991 passes,
    // 9007199254740992 and -1 give none.
    if (!n || *n < 0 || *n > maxSafeInteger) return std::nullopt;
    return n;
}

}  // namespace vantorel::json_fields
