#pragma once
// Strict readers for the members of a JSON object, used by the record decoders.
// Each throws DecodingError naming the member path when the member is missing
// or has the wrong type. An integer member must be an integral number in range.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::json_fields {

const boost::json::object& object(const boost::json::value& v, std::string_view path);
const boost::json::value& member(const boost::json::object& o, std::string_view key, std::string_view path);

bool boolean(const boost::json::object& o, std::string_view key, std::string_view path);
std::string string(const boost::json::object& o, std::string_view key, std::string_view path);
std::int64_t int64(const boost::json::object& o, std::string_view key, std::string_view path);
// A finite number; an integer comes back as the nearest double.
double number(const boost::json::object& o, std::string_view key, std::string_view path);

// The value as a 64-bit signed integer when it is an integral number in range.
std::optional<std::int64_t> integral(const boost::json::value& v) noexcept;

// The lenient `serverNow`: an integer in 0 ... 2^53 - 1, absent for anything else.
std::optional<std::int64_t> serverNow(const boost::json::object& o) noexcept;

inline constexpr std::int64_t maxSafeInteger = (std::int64_t{1} << 53) - 1;

}  // namespace vantorel::json_fields
