#include "core/models/SessionExpiry.h"

#include <cmath>
#include <limits>

#include "core/wire/JsonFields.h"

namespace vantorel {
namespace {

using Continuous = ContinuousClock::time_point;

// now + remaining milliseconds, saturated at the clock's range: a deadline
// beyond it never expires, one below it has always expired.
Continuous advance(Continuous now, std::int64_t remainingMs) {
    constexpr std::int64_t nsPerMs = 1'000'000;
    const std::int64_t base = now.time_since_epoch().count();
    std::int64_t delta = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(remainingMs, nsPerMs, &delta) || __builtin_add_overflow(base, delta, &sum))
        return remainingMs > 0 ? Continuous::max() : Continuous::min();
    return Continuous(ContinuousClock::duration(sum));
}

}  // namespace

SessionExpiry::SessionExpiry(double expiresAt, std::optional<std::int64_t> serverNow)
    : SessionExpiry(expiresAt, serverNow, ContinuousClock::now()) {}

SessionExpiry::SessionExpiry(double expiresAt, std::optional<std::int64_t> serverNow, Continuous now)
    : deadline_(LocalDeadline{expiresAt}) {
    const bool integral = std::isfinite(expiresAt) && expiresAt == std::trunc(expiresAt);
    // 2^63 as a double; below it, down to -2^63, the value converts to int64.
    const bool inRange = expiresAt >= -9223372036854775808.0 && expiresAt < 9223372036854775808.0;
    if (!serverNow || !integral || !inRange || expiresAt > static_cast<double>(json_fields::maxSafeInteger)) return;
    std::int64_t remaining = 0;
    if (__builtin_sub_overflow(static_cast<std::int64_t>(expiresAt), *serverNow, &remaining)) {
        deadline_ = ServerDeadline{Continuous::min()};  // so far in the past it cannot be represented
        return;
    }
    deadline_ = ServerDeadline{advance(now, remaining)};
}

bool SessionExpiry::isExpired() const { return isExpired(ContinuousClock::now(), std::chrono::system_clock::now()); }

bool SessionExpiry::isExpired(Continuous continuousNow, std::chrono::system_clock::time_point wallNow) const {
    if (const auto* server = std::get_if<ServerDeadline>(&deadline_)) return continuousNow >= server->at;
    const double nowMs = std::chrono::duration<double, std::milli>(wallNow.time_since_epoch()).count();
    // NaN never expires by comparison; such a deadline cannot come from validated credentials.
    return nowMs >= std::get<LocalDeadline>(deadline_).epochMs;
}

}  // namespace vantorel
