/*
 * Checks how SessionExpiry picks its deadline and when that counts as reached. With a usable
 * server time, the time left is the expiry minus the server time, counted on the monotonic clock;
 * otherwise the expiry is compared with the wall clock. Passing chosen readings of both clocks to
 * isExpired() lets a test step through time without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/models/SessionExpiry.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Wall = std::chrono::system_clock;

Wall::time_point wallAt(double epochMs) {
    return Wall::time_point(
        std::chrono::duration_cast<Wall::duration>(std::chrono::duration<double, std::milli>(epochMs)));
}

TEST(SessionExpiry, ServerTimeCountsDownOnTheMonotonicClock) {
    const auto t0 = ContinuousClock::now();
    // The difference is 60,000 ms, so the deadline falls at t0 + 60 s.
    SessionExpiry e(1'700'000'060'000.0, 1'700'000'000'000, t0);
    ASSERT_TRUE(std::holds_alternative<SessionExpiry::ServerDeadline>(e.deadline()));
    // The wall clock plays no part: far past and far future give the same answers.
    for (auto wall : {wallAt(0), wallAt(1'700'000'000'000.0), wallAt(4'000'000'000'000.0)}) {
        EXPECT_FALSE(e.isExpired(t0 + 59s, wall));
        EXPECT_TRUE(e.isExpired(t0 + 60s, wall));  // exactly at the deadline counts
    }
}

TEST(SessionExpiry, ChoosesLocalDeadlineWhenServerTimeIsUnusable) {
    // Up to 2^53 - 1 a double tells each integer from its neighbours; 2^53 + 1 would round to
    // 2^53, so that value is already refused.
    struct Case {
        double expiresAt;
        std::optional<std::int64_t> serverNow;
        bool server;
    } cases[] = {
        {1'700'000'060'000.5, 1'700'000'000'000, false},  // not integral
        {9007199254740992.0, 0, false},                   // 2^53
        {9007199254740991.0, 0, true},                    // 2^53 - 1
        {1'700'000'060'000.0, std::nullopt, false},
        {1e300, 5, false},
        {-1e300, 5, false},                 // outside the int64 range
        {-9.2e18, 9007199254740991, true},  // difference does not fit: reads as expired
    };
    for (const auto& c : cases) {
        SessionExpiry e(c.expiresAt, c.serverNow);
        EXPECT_EQ(std::holds_alternative<SessionExpiry::ServerDeadline>(e.deadline()), c.server) << c.expiresAt;
    }
}

TEST(SessionExpiry, EqualOrPastServerDeadlineIsExpiredAtOnce) {
    // Differences of 0 and -1 ms leave no time, while 1060 - 1000 leaves 60 ms, so the last check
    // must follow construction at once.
    EXPECT_TRUE(SessionExpiry(1000.0, 1000).isExpired());
    EXPECT_TRUE(SessionExpiry(999.0, 1000).isExpired());
    EXPECT_TRUE(SessionExpiry(-9.2e18, 9007199254740991).isExpired());
    EXPECT_FALSE(SessionExpiry(1060.0, 1000).isExpired());
}

TEST(SessionExpiry, FarDeadlinesSaturateInsteadOfOverflowing) {
    // The time left is about 9.0e15 ms, or 9.0e21 ns, beyond the 9.2e18 that a signed 64-bit count
    // holds. A wrapped deadline could land in the past and read as expired.
    SessionExpiry e(9007199254740991.0, 0);
    EXPECT_FALSE(e.isExpired());
    EXPECT_FALSE(e.isExpired(ContinuousClock::time_point::max() - 1ns, Wall::now()));
}

TEST(SessionExpiry, WithoutServerTimeTheWallClockDecides) {
    // A host clock running 5 minutes fast expires the session 5 minutes early.
    SessionExpiry e(1'700'000'600'000.0, std::nullopt);
    const auto mono = ContinuousClock::now();
    // Only the wall reading changes across these checks: 600,000 ms early is not expired, and
    // adding 10 minutes lands exactly on the expiry, which counts.
    EXPECT_FALSE(e.isExpired(mono, wallAt(1'700'000'000'000.0)));
    EXPECT_TRUE(e.isExpired(mono, wallAt(1'700'000'000'000.0) + 10min));
    EXPECT_TRUE(e.isExpired(mono, wallAt(1'700'000'600'000.0)));
}

}  // namespace
}  // namespace vantorel
