// Decoding of application/x-www-form-urlencoded text (form bodies and query
// strings): "+" is a space, percent escapes must be complete, and a name may
// appear once only. Pure functions; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::server {

struct FormData {
    // Name to value; nullopt for a malformed text or a repeated name. At most
    // `maxFields` fields.
    static std::optional<std::map<std::string, std::string, std::less<>>> parse(std::string_view text,
                                                                                std::size_t maxFields = 16);
    static std::optional<std::string> decode(std::string_view text);
};

}  // namespace vantorel::server
