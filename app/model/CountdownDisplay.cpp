/*
 * Works out the time left from the snapshot and the time passed since start, then formats it.
 */
#include "app/model/CountdownDisplay.h"

#include <chrono>
#include <cstdio>

namespace vantorel {

std::optional<std::string> CountdownDisplay::text(ContinuousClock::time_point instant) const {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    nanoseconds remaining = milliseconds(snapshot.remainingMs) - (instant - start);
    if (remaining < nanoseconds::zero()) {
        remaining = nanoseconds::zero();
    }
    // Compares the exact time, before rounding; time left equal to the threshold already shows the
    // label.
    if (milliseconds(snapshot.warningMs) < remaining) {
        return std::nullopt;
    }
    // With 65000 ms at the start and 4.5 s passed, 60.5 s rounds up to 61 and reads "1:01".
    const long long seconds = std::chrono::ceil<std::chrono::seconds>(remaining).count();
    char label[48];
    std::snprintf(label, sizeof label, "%lld:%02lld", seconds / 60, seconds % 60);
    return std::string(label);
}

}  // namespace vantorel
