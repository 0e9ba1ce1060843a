// The "linkReport" record (strict decoding, round trip) and the rate controller's decisions:
// the bit rate from reports and uplink samples, and how a bit rate is spent on a picture.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>

#include "core/models/RateController.h"
#include "core/wire/DecodingError.h"
#include "core/wire/LinkReport.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// The baseline that the record tests copy and then spoil, so it must stay valid itself. Its
// numbers agree: 125000 bytes/s over 333 ms is 41625 bytes. It leaves out the optional round
// trips.
constexpr const char* validReport =
    R"({"intervalMs":333,"deliveredBytes":41625,"deliveryRate":125000,"unsentBytes":0,"queuedFrames":1,)"
    R"("queueAgeMs":20,"dropped":{"queueFull":0,"keyFrameWait":0,"tooOld":0}})";

TEST(LinkReportRecord, EncodesAndDecodesToTheSameValue) {
    // Some fields are compared with literals first, because a round trip alone would still succeed
    // if both directions made the same mistake.
    const LinkReport decoded = LinkReport::fromJson(boost::json::parse(validReport));
    EXPECT_EQ(decoded.intervalMs, 333);
    EXPECT_EQ(decoded.deliveredBytes, 41625);
    EXPECT_EQ(decoded.queuedFrames, 1);
    EXPECT_EQ(LinkReport::fromJson(decoded.toJson()), decoded);
    // Unknown members (a newer server's) are ignored, "type" among them.
    boost::json::value extended = boost::json::parse(validReport);
    extended.as_object()["type"] = "linkReport";
    extended.as_object()["future"] = 1;
    EXPECT_EQ(LinkReport::fromJson(extended), decoded);
}

TEST(LinkReportRecord, EveryMemberIsRequiredAndInRange) {
    // The fault is the full dotted path, so an error inside "dropped" has to name the nested
    // member and not just its parent. 9007199254740992 is 2^53, and 60001 ms is already too long
    // an interval.
    struct Case {
        const char* member;
        const char* value;  // null: the member is removed
        const char* fault;  // the member the error names
    } cases[] = {
        {"intervalMs", nullptr, "linkReport.intervalMs"},
        {"intervalMs", "0", "linkReport.intervalMs"},
        {"intervalMs", "60001", "linkReport.intervalMs"},
        {"deliveredBytes", "-1", "linkReport.deliveredBytes"},
        {"deliveredBytes", "1.5", "linkReport.deliveredBytes"},
        {"deliveredBytes", "\"9\"", "linkReport.deliveredBytes"},
        {"deliveryRate", "9007199254740992", "linkReport.deliveryRate"},
        {"unsentBytes", "null", "linkReport.unsentBytes"},
        {"queuedFrames", nullptr, "linkReport.queuedFrames"},
        {"queueAgeMs", "true", "linkReport.queueAgeMs"},
        {"dropped", "[]", "linkReport.dropped"},
        {"dropped", R"({"queueFull":0,"keyFrameWait":0})", "linkReport.dropped.tooOld"},
        {"dropped", R"({"queueFull":-2,"keyFrameWait":0,"tooOld":0})", "linkReport.dropped.queueFull"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " = " + (c.value ? c.value : "(none)"));
        // Parsed afresh for every row, so a row's fault is the only one in its object and the
        // error can't come from an earlier change.
        boost::json::object o = boost::json::parse(validReport).as_object();
        // A null pointer removes the member, while the text "null" keeps it with a JSON null as
        // its value. Both are refused, but they are different inputs.
        if (c.value) {
            o[c.member] = boost::json::parse(c.value);
        } else {
            o.erase(c.member);
        }
        // Written as try and catch because the message has to be searched as well. ADD_FAILURE
        // records the failure when decoding succeeds; an exception of another type leaves the loop
        // and fails the test.
        try {
            LinkReport::fromJson(o);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(LinkReport::fromJson(boost::json::parse("[]")), DecodingError);
}

// The helper socket's round trips are optional (an older server sends neither) and strict
// when present.
TEST(LinkReportRecord, RoundTripsAreOptionalAndCheckedWhenPresent) {
    const LinkReport plain = LinkReport::fromJson(boost::json::parse(validReport));
    EXPECT_FALSE(plain.rttUs);
    EXPECT_FALSE(plain.minRttUs);
    // An absent round trip must stay absent when encoded, not become 0 or null, since the decoder
    // below refuses both of those.
    EXPECT_FALSE(plain.toJson().as_object().contains("rttUs"));
    boost::json::object o = boost::json::parse(validReport).as_object();
    o["rttUs"] = 93'000;
    o["minRttUs"] = 49'000;
    const LinkReport timed = LinkReport::fromJson(o);
    EXPECT_EQ(timed.rttUs, 93'000);
    EXPECT_EQ(timed.minRttUs, 49'000);
    EXPECT_EQ(LinkReport::fromJson(timed.toJson()), timed);
    struct Case {
        const char* member;
        const char* value;
    } cases[] = {
        {"rttUs", "0"},        {"rttUs", "60000001"}, {"rttUs", "-5"},    {"rttUs", "1.5"},
        {"rttUs", "\"93\""}, {"rttUs", "null"},     {"minRttUs", "0"}, {"minRttUs", "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " = " + c.value);
        // Starts from the object with two good round trips, so the one replaced here is the one
        // the error must name. A null counts as present and is refused, not read as absent.
        boost::json::object bad = o;
        bad[c.member] = boost::json::parse(c.value);
        try {
            LinkReport::fromJson(bad);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("linkReport.") + c.member), std::string::npos) << e.what();
        }
    }
}

// A report of `rate` bits/s delivered over 333 ms, with the helper's queue `ageMs` old and
// `dropped` units dropped for a full queue.
LinkReport reportOf(double rate, std::int64_t ageMs = 0, std::int64_t dropped = 0, std::int64_t unsent = 0) {
    LinkReport r;
    r.intervalMs = 333;
    // Rates are in bits and the record counts bytes: 1e6 bits/s becomes a deliveryRate of 125000
    // and about 41625 bytes for the interval.
    r.deliveredBytes = static_cast<std::int64_t>(rate / 8 * 0.333);
    r.deliveryRate = static_cast<std::int64_t>(rate / 8);
    r.unsentBytes = unsent;
    r.queueAgeMs = ageMs;
    // Keeps the queue consistent: an age above zero comes with frames that can have that age, and
    // an empty queue has age 0.
    r.queuedFrames = ageMs > 0 ? 2 : 0;
    r.dropped.queueFull = dropped;
    return r;
}

TEST(RateController, FollowsThePath) {
    using Clock = RateController::Clock;
    // The bounds bracket 0.85 times what was delivered: 1 Mbit/s gives 850,000, inside 800,000 to
    // 860,000, and 2 Mbit/s gives 1,700,000. In the unsent case 25,000 bytes at 125,000 bytes/s
    // take 200 ms, over the 150 ms limit. In the floor case 0.85 times 50,000 would be 42,500, so
    // the result is held at minBitRate.
    struct Step {
        std::chrono::milliseconds at;
        std::optional<LinkReport> report;
        std::optional<RateController::Uplink> uplink;
        // The decision after the step: bit rate within [low, high], and limited.
        int low;
        int high;
        bool limited;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a clear fast path stays at the ceiling",
         {{0ms, reportOf(40e6), {}, 5'000'000, 5'000'000, false}, {333ms, reportOf(40e6), {}, 5'000'000, 5'000'000, false}}},
        {"a queue that ages brings the rate under what was delivered",
         {{0ms, reportOf(1e6, 400), {}, 800'000, 860'000, true}}},
        {"drops alone are congestion",
         {{0ms, reportOf(2e6, 0, 3), {}, 1'600'000, 1'720'000, true}}},
        {"unsent bytes worth more than 150 ms of the link are congestion",
         {{0ms, reportOf(1e6, 0, 0, 25'000), {}, 800'000, 860'000, true}},
         },
        {"the host's own uplink, backlog and rate, counts too (the slower of the two links)",
         {{0ms, {}, RateController::Uplink{125'000, 40'000}, 5'000'000, 5'000'000, false},
          {10ms, reportOf(2e6), {}, 800'000, 860'000, true}}},
        {"a second decrease waits for the hold",
         {{0ms, reportOf(2e6, 400), {}, 1'600'000, 1'720'000, true},
          {333ms, reportOf(1e6, 400), {}, 1'600'000, 1'720'000, true},
          // What was delivered over the last second: (2 + 1 + 1) / 3 Mbit/s, times 0.85.
          {666ms, reportOf(1e6, 400), {}, 1'100'000, 1'160'000, true}}},
        {"never below the floor",
         {{0ms, reportOf(50'000, 900), {}, RateController::minBitRate, RateController::minBitRate, true}}},
        {"a clear path probes up only after a second, a step per report",
         {{0ms, reportOf(1e6, 400), {}, 800'000, 860'000, true},
          {333ms, reportOf(0.85e6), {}, 800'000, 860'000, true},
          {1000ms, reportOf(0.85e6), {}, 800'000, 860'000, true},
          {1400ms, reportOf(0.85e6), {}, 860'000, 940'000, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateController controller;
        EXPECT_FALSE(controller.decision().engaged);
        EXPECT_EQ(controller.decision().bitRate, RateController::maxBitRate);
        // Time is passed in with each call, so the steps are offsets from an arbitrary zero and
        // the test never sleeps.
        const Clock::time_point start{};
        int n = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            // An uplink sample by itself leaves the bit rate alone; the next report weighs it. In
            // the uplink case the rate is still 5,000,000 after the sample and drops at the report
            // 10 ms later, to 0.85 of the uplink's 1 Mbit/s and not of the 2 Mbit/s reported.
            if (step.uplink) controller.uplink(*step.uplink, start + step.at);
            if (step.report) controller.report(*step.report, start + step.at);
            const auto& d = controller.decision();
            // n was already raised for the trace, so it is 1 during the first step. That step
            // engages the controller if it carries a report, and a sample alone does not. From the
            // second step on it must be engaged, which holds because every case has had a report
            // by then.
            EXPECT_EQ(d.engaged, step.report.has_value() || n > 1);
            EXPECT_GE(d.bitRate, step.low);
            EXPECT_LE(d.bitRate, step.high);
            EXPECT_EQ(d.limited, step.limited);
        }
    }
}

// After a step down (8 -> 1 Mbit/s) the rate is under the new link within two seconds of
// reports; once the path is clear it climbs back to the ceiling, and then says so.
TEST(RateController, ComesBackToTheCeilingWhenThePathImproves) {
    RateController controller;
    RateController::Clock::time_point now{};
    // 8 Mbit/s delivered is more than the ceiling, so the controller starts out unlimited and the
    // first slow report is a real step down.
    controller.report(reportOf(8e6), now);
    EXPECT_EQ(controller.decision().bitRate, RateController::maxBitRate);
    int congested = 0;
    // The count of 20 only keeps a controller that never backs off from looping forever; the real
    // limit is checked after the loop, where 6 reports at 333 ms are 1998 ms.
    while (controller.decision().bitRate >= 1'000'000 && congested < 20) {
        now += 333ms;
        controller.report(reportOf(1e6, 600), now);
        ++congested;
        EXPECT_TRUE(controller.decision().limited);
    }
    EXPECT_LE(congested, 6) << "two seconds of reports";
    int reports = 0;
    // Climbing takes many reports because the rate rises by a small step each time. The cap of 200
    // ends the loop if the ceiling is never reached, and the checks below then fail.
    while (controller.decision().limited && reports < 200) {
        now += 333ms;
        // What gets through is what the encoder sends while the link has room.
        controller.report(reportOf(controller.decision().bitRate), now);
        ++reports;
    }
    EXPECT_FALSE(controller.decision().limited);
    EXPECT_EQ(controller.decision().bitRate, RateController::maxBitRate);
    EXPECT_LT(reports, 60) << "about 20 s at most";
}

// `r` with the helper socket's round trips, in milliseconds.
LinkReport timed(LinkReport r, std::int64_t rttMs, std::int64_t minRttMs = 50) {
    // The delay that matters is the round trip above the minimum: 150 ms against the default 50
    // leaves 100 ms standing in the path. r is a copy, so the caller's report is unchanged.
    r.rttUs = rttMs * 1000;
    r.minRttUs = minRttMs * 1000;
    return r;
}

// Steering by the path's delay (reports with round trips): the direction of the rate at the
// last report of each sequence (one every 333 ms), against the decision before it. The
// delays are chosen around the threshold at 30 frames a second (a few frame intervals).
TEST(RateController, SteersByThePathsDelay) {
    enum class Direction { down, same, up };
    // Read from a default controller, so the near-threshold reports follow the constant if it is
    // tuned. The two assertions stop the test if it moves so far that the fixed delays in the
    // table, such as 100 ms, no longer fall on their intended side.
    const std::int64_t threshold = RateController{}.delayThreshold().count();
    ASSERT_GE(threshold, 33);
    ASSERT_LE(threshold, 70);
    const LinkReport drops = timed(reportOf(2e6, 0, 3), 50);  // brings the rate to 1.7 Mbit/s
    const LinkReport clear = timed(reportOf(1.7e6), 50);
    // Three quarters of the threshold above the minimum: a threshold of 40 would give a round trip
    // of 80 ms. That is standing delay, yet not congestion.
    const LinkReport nearThreshold = timed(reportOf(1.7e6), 50 + threshold * 3 / 4);
    // One more than growingDelayMs, so the rise from one report to the next is past the limit and
    // not on it.
    constexpr std::int64_t grow = RateController::growingDelayMs + 1;
    // From 1.7 Mbit/s a full step of about 8% gives 1,836,000, and the bounds of 1,830,000 to
    // 1,840,000 leave room for exactly one; the gentle probe must end lower, under 1,750,000. For
    // decreases, 100 ms standing costs about 5% of the 2 Mbit/s delivered and 550 ms about half.
    struct Case {
        const char* name;
        std::vector<LinkReport> reports;
        Direction direction;
        int low;  // the last decision's bit rate within [low, high]
        int high;
        // Rows that leave this out run at 30 frames a second. The row with 0.1 repeats the 100 ms
        // queue that is congestion at 30, to show that the threshold widens with the frame
        // interval.
        double frameInterval = 1.0 / 30;
    } cases[] = {
        {"an older server's reports: 100 ms of queue is under the queue-age rule's 150 ms",
         {reportOf(2e6), reportOf(2e6, 100), reportOf(2e6, 100)}, Direction::same, 5'000'000, 5'000'000},
        {"with round trips the same queue, standing through two reports, is over the threshold",
         {timed(reportOf(2e6), 50), timed(reportOf(2e6, 100), 50), timed(reportOf(2e6, 100), 50)}, Direction::down,
         1'850'000, 1'950'000},
        {"a delay standing in the path's buffers is congestion with the queue empty",
         {timed(reportOf(2e6), 50), timed(reportOf(2e6), 150), timed(reportOf(2e6), 150)}, Direction::down, 1'850'000,
         1'950'000},
        {"the back-off grows with the excess: 550 ms standing halves what was delivered",
         {timed(reportOf(2e6), 50), timed(reportOf(2e6), 600), timed(reportOf(2e6), 600)}, Direction::down, 980'000,
         1'080'000},
        {"one report's delay alone (a key frame passing) is not congestion",
         {timed(reportOf(2e6), 50), timed(reportOf(2e6), 50), timed(reportOf(2e6, 120), 300)}, Direction::same,
         5'000'000, 5'000'000},
        {"at 10 frames a second 100 ms of queue is within the threshold",
         {timed(reportOf(2e6), 50), timed(reportOf(2e6, 100), 50), timed(reportOf(2e6, 100), 50)}, Direction::same,
         5'000'000, 5'000'000, 0.1},
        {"a clear path without standing delay probes a full step",
         {drops, clear, clear, clear, clear, clear}, Direction::up, 1'830'000, 1'840'000},
        {"a standing delay near the threshold probes gently",
         {drops, nearThreshold, nearThreshold, nearThreshold, nearThreshold, nearThreshold}, Direction::up, 1'720'000,
         1'750'000},
        {"a delay that grows from report to report holds the probe",
         {drops, clear, clear, timed(reportOf(1.7e6), 50 + grow), timed(reportOf(1.7e6), 50 + 2 * grow),
          timed(reportOf(1.7e6), 50 + 3 * grow)},
         Direction::same, 1'700'000, 1'700'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateController controller;
        // Set before the first report, because the delay threshold that judges the reports depends
        // on it.
        controller.frameInterval(std::chrono::duration<double>(c.frameInterval));
        RateController::Clock::time_point now{};
        int before = 0;
        for (const LinkReport& r : c.reports) {
            // Overwritten on every pass, so after the loop it holds the decision just before the
            // last report. In the probing rows the clear reports start at 333 ms; the fifth
            // report, at 1332 ms, is 999 ms into the clear spell, and the sixth, at 1665 ms, is
            // the first past a second.
            before = controller.decision().bitRate;
            controller.report(r, now);
            now += 333ms;
        }
        const int after = controller.decision().bitRate;
        switch (c.direction) {
            case Direction::down: EXPECT_LT(after, before); break;
            case Direction::same: EXPECT_EQ(after, before); break;
            case Direction::up: EXPECT_GT(after, before); break;
        }
        // The direction covers the last report alone; the bounds also catch a rate that moved too
        // early and then stood still.
        EXPECT_GE(after, c.low);
        EXPECT_LE(after, c.high);
    }
}

TEST(RateController, LowersTheFrameRateBeforeTheResolution) {
    // The rows fit a budget of about 0.04 bits a pixel, with the frame rate cut to a whole number:
    // 1 Mbit/s at 1280x720 gives 27.1, so 27, and 320x240 would allow 48 but stops at 30. At
    // 400,000 the full size would get 4.8 fps, so the rate stays at 5 and each side shrinks by the
    // square root of 4.8/5, about 0.98, which rounds down to 0.875.
    struct Case {
        int bitRate;
        int width;
        int height;
        double fps;
        double scale;
    } cases[] = {
        {5'000'000, 1920, 1080, 30, 1},   // the ceiling: 30 fps at full size
        {2'000'000, 1920, 1080, 24, 1},   // DSL: fewer frames, every pixel
        {1'000'000, 1920, 1080, 12, 1},
        {1'000'000, 1280, 720, 27, 1},
        {500'000, 1920, 1080, 6, 1},
        {400'000, 1920, 1080, 5, 0.875},  // below 5 fps: the picture is scaled, in eighths
        {150'000, 1920, 1080, 5, 0.5},
        {150'000, 320, 240, 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitRate) + " at " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const RateController::Shape s = RateController::shape(c.bitRate, c.width, c.height);
        // The interval is in seconds, and inverting it can be off in the last bits, hence the
        // tolerance. Eighths are exact in binary, so the scale is held to a stricter comparison.
        EXPECT_NEAR(1.0 / s.frameInterval, c.fps, 1e-9);
        EXPECT_DOUBLE_EQ(s.scale, c.scale);
    }
}

}  // namespace
}  // namespace vantorel
