#pragma once
// LinkReport: what reached the helper in the last few hundred milliseconds, sent by the
// server to a host that declared `linkReports` in its control channel's "auth" (an
// extension: a host that does not declare it never receives one). The host's rate
// controller follows it. Every member is required except the helper socket's round trips
// (`rttUs`, `minRttUs`: an older server sends neither), which are checked like the others
// when present; unknown members are ignored. Counts and bytes are within 0 ... 2^53 - 1,
// `intervalMs` within 1 ... 60,000, a round trip within 1 ... 60,000,000 us.
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel {

struct LinkReport {
    /// Video units the server dropped for the helper in the interval, by reason.
    struct Drops {
        std::int64_t queueFull = 0;    // the helper's queue was full: it restarted at a key frame
        std::int64_t keyFrameWait = 0;  // deltas dropped while waiting for that key frame
        std::int64_t tooOld = 0;       // units that waited longer than the queue's age bound
        friend bool operator==(const Drops&, const Drops&) = default;
    };

    std::int64_t intervalMs = 0;      // the time the report covers
    std::int64_t deliveredBytes = 0;  // bytes the helper's TCP acknowledged in the interval
    std::int64_t deliveryRate = 0;    // the helper socket's recent delivery rate, bytes/s (0: unknown)
    std::int64_t unsentBytes = 0;     // bytes waiting in the helper socket's kernel buffer, unsent
    std::int64_t queuedFrames = 0;    // video units waiting in the server's queue for the helper
    std::int64_t queueAgeMs = 0;      // how long the oldest of them has waited
    Drops dropped;
    // The helper socket's smoothed round trip and the least one the kernel saw lately, in
    // microseconds (TCP_INFO); their difference is the delay standing in the path's buffers.
    std::optional<std::int64_t> rttUs;
    std::optional<std::int64_t> minRttUs;

    static constexpr std::int64_t maxIntervalMs = 60'000;
    static constexpr std::int64_t maxRttUs = 60'000'000;

    // Throws DecodingError naming the member ("<path>.<member>") that is missing, has the
    // wrong type, or is out of range.
    static LinkReport fromJson(const boost::json::value& v, std::string_view path = "linkReport");
    // The members without "type" (the sender adds it).
    boost::json::value toJson() const;

    friend bool operator==(const LinkReport&, const LinkReport&) = default;
};

}  // namespace vantorel
