#pragma once
// RateController: chooses the video's bit rate from what reaches the helper (the server's
// LinkReports) and what the host's own uplink carries (TCP_INFO of the video socket), and
// the frame rate and picture scale that bit rate can carry. A pure value: the caller feeds
// it samples with their instants and reads its decision; no clock, thread or I/O inside.
//
// Rules: until the first report it is not engaged and the decision is the fixed ceiling
// (a server without reports keeps today's behaviour). A sign of backlog (the helper's
// queue older than `congestedAgeMs`, units dropped, the helper socket's or the host's
// unsent bytes worth more than `congestedBacklog` of the link) brings the rate down to a
// share of what was delivered over the last `deliveryWindow`, at most once per
// `decreaseHold`; a path that stays clear for `probeAfter` probes up by `probeStep` per
// report, never above `probeHeadroom` times what was delivered plus the floor (so the rate
// climbs while what it sends gets through). TCP's own delivery rate is not the link's rate
// when the receiver limits it (it measures bursts: 6 Mbit/s for a 1 Mbit/s reader), so it
// serves only to weigh a backlog in time. The rate stays
// within `minBitRate` ... `maxBitRate`.
//
// Reports that carry the helper socket's round trips (a newer server) steer by the path's
// delay as well: the helper's queue age plus the delay standing in the path's buffers
// (smoothed minus least round trip), taken as the smaller of this report's and the previous
// one's so that one key frame passing does not count, is congestion above `steerFrames`
// frame intervals of the encoder's pacing (within `steerDelayLeast` ... `steerDelayMost`);
// the rate then comes down to what was delivered times one minus the excess over
// `drainTime` (the backlog drains in about that time), within `steerShareLeast` ...
// `steerShareMost`. Below it the probe's step shrinks as the delay nears the threshold, and
// there is none while the delay grows by more than `growingDelayMs` from one report to the
// next. Reports without them keep the rules above.
//
// Screen content keeps its resolution: the frame rate comes down first (down to
// `minFrameRate`), the picture is scaled only below that.
#include "core/wire/LinkReport.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace vantorel {

class RateController {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int minBitRate = 150'000;
    static constexpr int maxBitRate = 5'000'000;
    static constexpr int maxFrameRate = 30;
    static constexpr int minFrameRate = 5;
    // Bits a screen frame needs per pixel to stay sharp enough (screen text at ultrafast:
    // 1080p is then 83 kbit a frame, so 2 Mbit/s carries 24 fps, 1 Mbit/s 12, 0.5 Mbit/s 6).
    static constexpr double bitsPerPixel = 0.04;
    static constexpr double minScale = 0.25;
    // Share of the link's rate a key frame (or a still screen's refinement step) may take in
    // one go (the VBV buffer, in seconds): a quarter of the server's default 400 ms age bound,
    // so that such a unit passes well within it instead of being dropped.
    static constexpr double keyFrameBudget = 0.1;

    static constexpr std::int64_t congestedAgeMs = 150;
    static constexpr double congestedBacklog = 0.15;  // seconds of the link's rate
    static constexpr double decreaseShare = 0.85;
    static constexpr std::chrono::milliseconds decreaseHold{600};
    static constexpr std::chrono::milliseconds deliveryWindow{1000};
    static constexpr std::chrono::milliseconds probeAfter{1000};
    static constexpr double probeStep = 1.08;
    static constexpr double probeHeadroom = 1.5;
    static constexpr double steerFrames = 2;
    static constexpr std::chrono::milliseconds steerDelayLeast{2 * 1000 / maxFrameRate};
    static constexpr std::chrono::milliseconds steerDelayMost{250};
    static constexpr std::chrono::milliseconds drainTime{1000};
    static constexpr double steerShareLeast = 0.5;
    static constexpr double steerShareMost = 0.95;
    static constexpr std::int64_t growingDelayMs = 10;  // more than this since the last report

    /// The host's own video socket (TCP_INFO).
    struct Uplink {
        std::int64_t deliveryRate = 0;  // bytes/s, 0 unknown
        std::int64_t unsentBytes = 0;
    };

    struct Decision {
        bool engaged = false;
        int bitRate = maxBitRate;
        // The link is the limit: quality was lowered for the helper.
        bool limited = false;
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    /// How a bit rate is spent on a picture of `width` x `height`.
    struct Shape {
        double frameInterval = 1.0 / maxFrameRate;  // seconds
        double scale = 1;                            // of width and height
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    static Shape shape(int bitRate, int width, int height);

    void report(const LinkReport& report, Clock::time_point now);
    void uplink(Uplink sample, Clock::time_point now);
    /// The frame interval the encoder paces at now (the delay threshold is a few of them).
    void frameInterval(std::chrono::duration<double> interval) { frameInterval_ = interval; }
    std::chrono::milliseconds delayThreshold() const;
    const Decision& decision() const { return decision_; }

private:
    void decide(Clock::time_point now);

    Decision decision_;
    std::optional<LinkReport> lastReport_;
    struct Delivery {
        Clock::time_point at;
        std::int64_t bytes;
        std::int64_t intervalMs;
    };
    std::deque<Delivery> deliveries_;  // the reports of the last deliveryWindow
    Uplink uplink_;
    double rate_ = maxBitRate;
    std::optional<Clock::time_point> lastDecrease_;
    std::optional<Clock::time_point> clearSince_;
    // The queue age plus the standing delay of the latest reports that carried round trips.
    std::optional<std::int64_t> delayMs_;
    std::optional<std::int64_t> previousDelayMs_;
    std::chrono::duration<double> frameInterval_{1.0 / maxFrameRate};
};

}  // namespace vantorel
