#pragma once
// SessionCredentials: the server's answer to a session request: the room, the
// host's and the helper's secrets, and the session deadline.
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vantorel {

struct SessionCredentials {
    std::string roomId;
    std::string hostToken;
    std::string helperToken;
    double expiresAt = 0;                   // milliseconds since 1970, server clock
    std::optional<std::int64_t> serverNow;  // lenient: absent unless an integer in 0 ... 2^53 - 1

    // Throws DecodingError naming the member at fault.
    static SessionCredentials fromJson(const boost::json::value& v, std::string_view path = "credentials");
    boost::json::value toJson() const;

    // Throws CoreError::invalidCredentials() unless the three identifiers are
    // 1-128 characters of [A-Za-z0-9_-] and `expiresAt` is finite.
    void validate() const;

    // `expiresAt` as a wall-clock instant (saturated to the clock's range).
    std::chrono::system_clock::time_point expirationDate() const;

    friend bool operator==(const SessionCredentials&, const SessionCredentials&) = default;
};

}  // namespace vantorel
