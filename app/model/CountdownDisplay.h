// CountdownDisplay: the session countdown as the panel shows it: the server's countdown and the
// instant its snapshot arrived, read against the continuous clock.
#pragma once

#include "core/models/ContinuousClock.h"
#include "core/wire/SessionCountdown.h"

#include <optional>
#include <string>

namespace vantorel {

struct CountdownDisplay {
    ContinuousClock::time_point start;
    SessionCountdown snapshot;

    /// The label at `instant`: the time left, rounded up to whole seconds, as "m:ss" (245 s
    /// read "4:05", "0:00" once time is up); none while more time is left than the warning
    /// threshold.
    std::optional<std::string> text(ContinuousClock::time_point instant) const;

    friend bool operator==(const CountdownDisplay&, const CountdownDisplay&) = default;
};

}  // namespace vantorel
