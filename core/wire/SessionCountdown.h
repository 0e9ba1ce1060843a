#pragma once
// SessionCountdown: the time left and the warning threshold the server sends
// with each snapshot, in milliseconds, both within 0 ... 2^53 - 1.
#include <boost/json/value.hpp>

#include <cstdint>
#include <string_view>

namespace vantorel {

struct SessionCountdown {
    std::int64_t remainingMs = 0;
    std::int64_t warningMs = 0;

    // Throws DecodingError ("Invalid session countdown milliseconds" when a value is out of range).
    static SessionCountdown fromJson(const boost::json::value& v, std::string_view path = "sessionCountdown");
    boost::json::value toJson() const;

    friend bool operator==(const SessionCountdown&, const SessionCountdown&) = default;
};

}  // namespace vantorel
