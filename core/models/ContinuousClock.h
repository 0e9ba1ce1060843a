#pragma once
// ContinuousClock: the monotonic clock that keeps counting while the machine
// sleeps (CLOCK_BOOTTIME). Every capture instant and every host-side deadline
// uses it. It meets the standard Clock requirements, so Asio timers take it.
#include <chrono>
#include <ctime>

namespace vantorel {

struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

}  // namespace vantorel
