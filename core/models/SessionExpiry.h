#pragma once
// SessionExpiry: the session deadline as the host can test it. When the server
// states its own time, the remaining duration is counted down on the
// continuous monotonic clock, immune to clock skew and wall-clock changes;
// otherwise the deadline is a wall-clock date.
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/models/ContinuousClock.h"

namespace vantorel {

class SessionExpiry {
public:
    struct ServerDeadline {
        ContinuousClock::time_point at;
        friend bool operator==(const ServerDeadline&, const ServerDeadline&) = default;
    };
    struct LocalDeadline {
        double epochMs;  // milliseconds since 1970-01-01 UTC
        friend bool operator==(const LocalDeadline&, const LocalDeadline&) = default;
    };

    // Never fails. A server deadline needs `serverNow` and an integral
    // `expiresAt` within 0 ... 2^53 - 1 of the int64 range; anything else is local.
    SessionExpiry(double expiresAt, std::optional<std::int64_t> serverNow);
    // The same, measured from the given instant instead of the clock's current one.
    SessionExpiry(double expiresAt, std::optional<std::int64_t> serverNow, ContinuousClock::time_point now);

    // Read against the current time on each call; exactly at the deadline counts as expired.
    bool isExpired() const;
    bool isExpired(ContinuousClock::time_point continuousNow, std::chrono::system_clock::time_point wallNow) const;

    const std::variant<ServerDeadline, LocalDeadline>& deadline() const noexcept { return deadline_; }

private:
    std::variant<ServerDeadline, LocalDeadline> deadline_;
};

}  // namespace vantorel
