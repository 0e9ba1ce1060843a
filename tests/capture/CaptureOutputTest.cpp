#include "app/capture/CaptureError.h"
#include "app/capture/screen/FrameGenerator.h"
#include "app/capture/screen/StreamError.h"
#include "app/capture/video/CaptureOutput.h"
#include "core/wire/AccessUnit.h"
#include "tests/capture/H264Decoder.h"
#include "tests/capture/MainLoop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <mutex>

#include <atomic>
#include <thread>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Each pair of these colours differs by at least 150 in some channel, far more than the tolerance
// of 12 that near() uses, so a lossy picture can match only one of them.
constexpr Colour red{220, 30, 30};
constexpr Colour green{30, 200, 60};
constexpr Colour blue{40, 50, 210};

// The frame stays null unless given, which is how the idle sample is built.
ScreenSample sample(FrameStatus status, FramePtr frame = {}) {
    ScreenSample s;
    s.status = status;
    s.frame = std::move(frame);
    return s;
}

class CaptureOutputTest : public testing::Test {
protected:
    test::MainLoop loop;
    FrameGenerator generator{96, 64, 6};
    std::vector<Bytes> units;
    // Filled together with units: instants[i] belongs to units[i].
    std::vector<ContinuousClock::time_point> instants;
    std::vector<std::string> audioFailures;
    std::vector<std::exception_ptr> failures;
    std::atomic<int> encodes{0};
    bool gateOpen = true;
    asio::steady_timer gate{loop.context};
    std::shared_ptr<CaptureOutput> output;

    void make(double keyFrameInterval = 0.8, std::chrono::nanoseconds tick = 33'333'333ns,
              double refineInterval = ScreenVideo::Settings{}.refineInterval,
              int stillQp = ScreenVideo::Settings{}.stillQp) {
        CaptureOutput::Settings settings;
        settings.tickInterval = tick;
        settings.video.keyFrameInterval = keyFrameInterval;
        settings.video.refineInterval = refineInterval;
        settings.video.stillQp = stillQp;
        settings.encoded = [this](const ScreenVideo::Timings&, std::size_t) { ++encodes; };
        auto main = loop.executor();
        output = CaptureOutput::create(
            main,
            [this](Bytes bytes, ContinuousClock::time_point instant) -> asio::awaitable<void> {
                units.push_back(std::move(bytes));
                instants.push_back(instant);
                while (!gateOpen) {
                    gate.expires_after(1h);
                    co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
                }
            },
            [this, main](std::string message) {
                asio::post(main, [this, message] { audioFailures.push_back(message); });
            },
            [this, main](std::exception_ptr error) { asio::post(main, [this, error] { failures.push_back(error); }); },
            settings);
    }
    void TearDown() override {
        if (output) output->teardown();
        output.reset();
    }
    void openGate() {
        gateOpen = true;
        gate.cancel();
    }
    test::DecodedPicture decodeLast(test::H264Decoder& decoder) {
        std::optional<test::DecodedPicture> picture;
        for (const Bytes& unit : units) picture = decoder.decode(unit);
        EXPECT_TRUE(picture);
        return picture.value_or(test::DecodedPicture{});
    }
};

TEST_F(CaptureOutputTest, EncodesTheNewestFrameOnceTheHandOffReturns) {
    make();
    gateOpen = false;
    output->receiveScreenSample(sample(FrameStatus::started, generator.solid(red)));
    ASSERT_TRUE(loop.runUntil([&] { return units.size() == 1; }));
    EXPECT_EQ(wire::isKeyframe(units[0]), std::optional<bool>(true));

    // While the first frame is being handed over, newer frames replace each other in the slot
    // and no tick encodes anything.
    output->receiveScreenSample(sample(FrameStatus::complete, generator.solid(green)));
    loop.runFor(150ms);
    output->receiveScreenSample(sample(FrameStatus::complete, generator.solid(blue)));
    loop.runFor(150ms);
    EXPECT_EQ(units.size(), 1u);
    EXPECT_EQ(encodes.load(), 1);

    openGate();
    ASSERT_TRUE(loop.runUntil([&] { return units.size() >= 2; }));
    test::H264Decoder decoder;
    auto first = decoder.decode(units[0]);
    auto second = decoder.decode(units[1]);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(test::near(first->average(48, 32, 4), red));
    EXPECT_TRUE(test::near(second->average(48, 32, 4), blue)) << test::describe(second->average(48, 32, 4));
    EXPECT_LE(instants[0], instants[1]);
}

TEST_F(CaptureOutputTest, ADirectHandlerGetsEveryUnitOnTheEncoderThread) {
    std::mutex mutex;
    std::vector<Bytes> direct;
    std::vector<std::string> threads;
    CaptureOutput::Settings settings;
    settings.directVideo = [&](Bytes bytes, ContinuousClock::time_point) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        direct.push_back(std::move(bytes));
        threads.emplace_back(name);
    };
    output = CaptureOutput::create(
        loop.executor(),
        [this](Bytes bytes, ContinuousClock::time_point) -> asio::awaitable<void> {
            units.push_back(std::move(bytes));
            co_return;
        },
        nullptr, nullptr, settings);
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return direct.size();
    };
    output->receiveScreenSample(sample(FrameStatus::started, generator.solid(red)));
    ASSERT_TRUE(loop.runUntil([&] { return count() >= 1; }));
    output->receiveScreenSample(sample(FrameStatus::complete, generator.solid(blue)));
    ASSERT_TRUE(loop.runUntil([&] { return count() >= 3; }));
    output->teardown();
    const std::size_t atTeardown = count();
    loop.runFor(200ms);
    EXPECT_LE(count(), atTeardown + 1);  // a tick that was encoding may still deliver
    EXPECT_TRUE(units.empty());          // nothing went through the main executor

    std::lock_guard lock(mutex);
    for (const std::string& name : threads) EXPECT_EQ(name, "capture.h264");
    test::H264Decoder decoder;
    std::optional<test::DecodedPicture> last;
    for (const Bytes& unit : direct) last = decoder.decode(unit);
    ASSERT_TRUE(last);
    EXPECT_TRUE(test::near(last->average(48, 32, 4), blue)) << test::describe(last->average(48, 32, 4));
}

// The steered pipeline with a thread-safe direct handler standing in for the connection.
class SteeredOutputTest : public CaptureOutputTest {
protected:
    std::shared_ptr<VideoSteering> steering = std::make_shared<VideoSteering>();
    std::mutex mutex;
    std::vector<Bytes> accepted;  // guarded by mutex
    int handed = 0;               // guarded by mutex
    std::function<bool(int)> drop = [](int) { return false; };

    void makeSteered(std::chrono::nanoseconds tick = 33'333'333ns) {
        CaptureOutput::Settings settings;
        settings.tickInterval = tick;
        settings.steering = steering;
        settings.directVideo = [this](Bytes bytes, ContinuousClock::time_point) {
            std::lock_guard lock(mutex);
            if (drop(handed++)) {
                // What HostConnection::submitVideo does with a unit it cannot take.
                steering->requestKeyFrame();
                return;
            }
            accepted.push_back(std::move(bytes));
        };
        output = CaptureOutput::create(
            loop.executor(), [](Bytes, ContinuousClock::time_point) -> asio::awaitable<void> { co_return; }, nullptr,
            nullptr, settings);
    }
    std::size_t acceptedCount() {
        std::lock_guard lock(mutex);
        return accepted.size();
    }
    int handedCount() {
        std::lock_guard lock(mutex);
        return handed;
    }
    // Delivers a new frame every 10 ms until `done` holds (at most `limit`).
    bool feedUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        int step = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            output->receiveScreenSample(sample(FrameStatus::complete, generator.pattern(step++)));
            loop.runFor(10ms);
        }
        return true;
    }
};

// A unit the connection could not take is not the reference of the next one: the next unit
// handed over is a key frame (not the next forced one, 0.8 s later), and the chain the helper
// gets decodes to the newest picture.
TEST_F(SteeredOutputTest, AUnitDroppedOnTheWayIsFollowedByAKeyFrame) {
    drop = [](int n) { return n == 3; };
    makeSteered();
    output->receiveScreenSample(sample(FrameStatus::started, generator.pattern(0)));
    ASSERT_TRUE(feedUntil([&] { return acceptedCount() >= 6; }));
    output->teardown();
    std::lock_guard lock(mutex);
    ASSERT_GE(accepted.size(), 6u);
    EXPECT_EQ(wire::isKeyframe(accepted[0]), std::optional<bool>(true));
    EXPECT_EQ(wire::isKeyframe(accepted[1]), std::optional<bool>(false));
    EXPECT_EQ(wire::isKeyframe(accepted[2]), std::optional<bool>(false));
    EXPECT_EQ(wire::isKeyframe(accepted[3]), std::optional<bool>(true)) << "the unit after the lost one";
    EXPECT_EQ(wire::isKeyframe(accepted[4]), std::optional<bool>(false));
    test::H264Decoder decoder;
    for (const Bytes& unit : accepted) ASSERT_TRUE(decoder.decode(unit));
}

// Frames delivered every 10 ms are encoded at the frame rate at most, here one per 100 ms
// (before, two encodes needed only half an interval between them: twice the rate).
TEST_F(SteeredOutputTest, AFastSourceIsEncodedAtTheFrameRateAtMost) {
    makeSteered(100ms);
    output->receiveScreenSample(sample(FrameStatus::started, generator.pattern(0)));
    ASSERT_TRUE(loop.runUntil([&] { return handedCount() == 1; }));
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(feedUntil([&] { return std::chrono::steady_clock::now() - began >= 1500ms; }));
    const auto elapsed = std::chrono::steady_clock::now() - began;
    const double allowed = std::chrono::duration<double>(elapsed).count() / 0.1 + 2;
    EXPECT_LE(handedCount(), allowed);
    EXPECT_GE(handedCount(), 8) << "and not much fewer";
}

// Engaged (the server reports), the encoder does not encode while a unit still waits to be
// sent, and goes on once it has gone.
TEST_F(SteeredOutputTest, WhileAUnitWaitsToBeSentNothingIsEncoded) {
    steering->setTarget({true, 1'000'000});
    makeSteered();
    output->receiveScreenSample(sample(FrameStatus::started, generator.pattern(0)));
    ASSERT_TRUE(loop.runUntil([&] { return handedCount() == 1; }));
    steering->setBacklog(1);
    int step = 1;
    for (int i = 0; i < 20; ++i) {
        output->receiveScreenSample(sample(FrameStatus::complete, generator.pattern(step++)));
        loop.runFor(10ms);
    }
    EXPECT_EQ(handedCount(), 1) << "skipped, not encoded to be dropped";
    steering->setBacklog(0);
    ASSERT_TRUE(feedUntil([&] { return handedCount() >= 3; }));
}

// Engaged, the frame rate follows the bit rate (RateController::shape), the size stays.
TEST_F(SteeredOutputTest, ALowBitRateLowersTheFrameRate) {
    FrameGenerator large(1280, 720, 4);
    // 300 kbit/s over 1280x720 at 0.04 bits a pixel: 8 frames a second.
    steering->setTarget({true, 300'000});
    makeSteered();
    output->receiveScreenSample(sample(FrameStatus::started, large.pattern(0)));
    ASSERT_TRUE(loop.runUntil([&] { return handedCount() == 1; }));
    const auto began = std::chrono::steady_clock::now();
    int step = 1;
    while (std::chrono::steady_clock::now() - began < 1500ms) {
        output->receiveScreenSample(sample(FrameStatus::complete, large.pattern(step++)));
        loop.runFor(10ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LE(handedCount() - 1, seconds * 8 + 2);
    EXPECT_GE(handedCount() - 1, seconds * 8 / 2) << "a whole picture, fewer times a second";
    output->teardown();
}

// With a 2 s tick a frame that waited for the next tick would come out about a second late.
TEST_F(CaptureOutputTest, AFrameIsEncodedWhenItArrivesNotAtTheNextTick) {
    make(60, 2s);
    output->receiveScreenSample(sample(FrameStatus::started, generator.solid(red)));
    ASSERT_TRUE(loop.runUntil([&] { return units.size() == 1; }));
    loop.runFor(1100ms);
    const auto sent = ContinuousClock::now();
    output->receiveScreenSample(sample(FrameStatus::complete, generator.solid(green)));
    ASSERT_TRUE(loop.runUntil([&] { return units.size() == 2; }));
    EXPECT_LT(instants[1] - sent, 500ms);
    EXPECT_LT(instants[1] - instants[0], 1800ms);
}

// A tick that found nothing to encode, or that encoded the still picture again, does not hold
// the next frame back (the spacing after an encode would hold it until about 3 s).
TEST_F(CaptureOutputTest, AFrameRightAfterAQuietTickGoesAtOnce) {
    struct Case {
        const char* name;
        double refineInterval;
        std::size_t unitsAtTheTick;
    };
    for (const Case& c : {Case{"nothing to encode", 0, 1}, Case{"the still picture encoded again", 0.1, 2}}) {
        SCOPED_TRACE(c.name);
        units.clear();
        instants.clear();
        make(60, 2s, c.refineInterval, 0);
        output->receiveScreenSample(sample(FrameStatus::started, generator.solid(red)));
        ASSERT_TRUE(loop.runUntil([&] { return units.size() == 1; }));
        loop.runFor(2150ms);  // the quiet tick came at about 2 s
        ASSERT_EQ(units.size(), c.unitsAtTheTick);
        const auto sent = ContinuousClock::now();
        output->receiveScreenSample(sample(FrameStatus::complete, generator.solid(green)));
        ASSERT_TRUE(loop.runUntil([&] { return units.size() == c.unitsAtTheTick + 1; }));
        EXPECT_LT(instants.back() - sent, 500ms);
        test::H264Decoder decoder;
        const test::DecodedPicture last = decodeLast(decoder);
        EXPECT_TRUE(test::near(last.average(48, 32, 4), green)) << test::describe(last.average(48, 32, 4));
        // The teardown's cancellation reaches the last hand-off through the loop: let it run
        // before the output goes.
        output->teardown();
        loop.runFor(50ms);
        output.reset();
    }
}

// The app's pacing: a still screen is sharpened and then costs no encode at all (no periodic
// key frame) until it changes; the change goes out at once.
TEST_F(CaptureOutputTest, AStillScreenStopsCostingEncodes) {
    make();
    output->receiveScreenSample(sample(FrameStatus::started, generator.pattern(3)));
    ASSERT_TRUE(loop.runUntil([&] { return units.size() >= 2; })) << "the picture is refined";
    // Converged once a second of ticks passes without an encode (within 5 s).
    int settled = -1;
    for (int i = 0; i < 50 && settled < 0; ++i) {
        const int before = encodes.load();
        loop.runFor(1s);
        if (encodes.load() == before) settled = before;
    }
    ASSERT_GE(settled, 0) << "the still picture kept being encoded";
    for (std::size_t i = 1; i < units.size(); ++i)
        EXPECT_EQ(wire::isKeyframe(units[i]), std::optional<bool>(false)) << "no periodic key frame, unit " << i;
    const std::size_t before = units.size();
    const auto sent = ContinuousClock::now();
    output->receiveScreenSample(sample(FrameStatus::complete, generator.solid(green)));
    ASSERT_TRUE(loop.runUntil([&] { return units.size() == before + 1; }));
    EXPECT_LT(instants.back() - sent, 500ms);
    test::H264Decoder decoder;
    const test::DecodedPicture last = decodeLast(decoder);
    EXPECT_TRUE(test::near(last.average(48, 32, 4), green)) << test::describe(last.average(48, 32, 4));
}

// Frames arriving faster than the frame rate are not all encoded: the newest one goes out
// half a tick after the previous encode.
TEST_F(CaptureOutputTest, EncodesAreAtLeastHalfATickApart) {
    make(60, 2s);
    output->receiveScreenSample(sample(FrameStatus::started, generator.solid(red)));
    ASSERT_TRUE(loop.runUntil([&] { return units.size() == 1; }));
    output->receiveScreenSample(sample(FrameStatus::complete, generator.solid(green)));
    output->receiveScreenSample(sample(FrameStatus::complete, generator.solid(blue)));
    ASSERT_TRUE(loop.runUntil([&] { return units.size() == 2; }));
    EXPECT_GE(instants[1] - instants[0], 990ms);
    loop.runFor(200ms);
    EXPECT_EQ(units.size(), 2u);
    test::H264Decoder decoder;
    const test::DecodedPicture last = decodeLast(decoder);
    EXPECT_TRUE(test::near(last.average(48, 32, 4), blue)) << test::describe(last.average(48, 32, 4));
}

// Without the still-screen sharpening (the old pacing).
TEST_F(CaptureOutputTest, IdleKeepsTheScreen) {
    make(0.2, 33'333'333ns, 0, 0);
    output->receiveScreenSample(sample(FrameStatus::started, generator.solid(red)));
    ASSERT_TRUE(loop.runUntil([&] { return units.size() == 1; }));
    // Idle samples change nothing: the unchanged screen is encoded again, and repeated as a key
    // frame when the interval has passed.
    output->receiveScreenSample(sample(FrameStatus::idle));
    ASSERT_TRUE(loop.runUntil(
        [&] { return units.size() >= 2 && wire::isKeyframe(units.back()) == std::optional<bool>(true); }));
    EXPECT_GE(instants.back() - instants.front(), 190ms);
    test::H264Decoder decoder;
    for (const Bytes& unit : units) {
        auto picture = decoder.decode(unit);
        ASSERT_TRUE(picture);
        EXPECT_TRUE(test::near(picture->average(48, 32, 4), red)) << test::describe(picture->average(48, 32, 4));
    }
}

TEST_F(CaptureOutputTest, StopErrorsAreHeldUntilFailuresAreEnabledAndTheLatestIsReportedOnce) {
    make();
    // Neither of these two errors may be reported or end the output yet. Once failures are
    // enabled, only the second comes through.
    output->didStopWithError(make_error_code(StreamError::connectionLost));
    output->didStopWithError(make_error_code(StreamError::displayDisconnected));
    loop.runFor(100ms);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(output->isActive());

    output->enableFailures();
    ASSERT_TRUE(loop.runUntil([&] { return failures.size() == 1; }));
    // An exception of another type is not caught here and leaves the test body, which googletest
    // counts as a failure.
    try {
        std::rethrow_exception(failures[0]);
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), make_error_code(StreamError::displayDisconnected));
    }
    EXPECT_FALSE(output->isActive());
    output->didStopWithError(make_error_code(StreamError::connectionLost));
    loop.runFor(100ms);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(audioFailures.empty());
}

TEST_F(CaptureOutputTest, SystemAudioStopsGoToTheAudioHandlerOthersToFailure) {
    struct Case {
        const char* name;
        std::error_code error;
        bool audio;
    };
    // The third case has the number of audioCaptureFailed in the generic category, so a check of
    // the number alone would send it to the wrong handler.
    const std::vector<Case> cases = {
        {"audio could not start", make_error_code(StreamError::audioCaptureFailedToStart), true},
        {"audio failed", make_error_code(StreamError::audioCaptureFailed), true},
        {"same number, other category",
         std::error_code(static_cast<int>(StreamError::audioCaptureFailed), std::generic_category()), false},
        {"display gone", make_error_code(StreamError::displayDisconnected), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves every case, so earlier results must go before the wait below counts
        // to one.
        audioFailures.clear();
        failures.clear();
        make();
        output->enableFailures();
        output->didStopWithError(c.error);
        // Waiting on the sum ends at the first report from either handler, so a wrong route fails
        // at the size checks instead of running into the timeout.
        ASSERT_TRUE(loop.runUntil([&] { return audioFailures.size() + failures.size() == 1; }));
        if (c.audio) {
            ASSERT_EQ(audioFailures.size(), 1u);
            EXPECT_EQ(audioFailures[0], c.error.message());
        } else {
            ASSERT_EQ(failures.size(), 1u);
        }
        EXPECT_EQ(isSystemAudioError(c.error), c.audio);
        output->teardown();
    }
}

TEST_F(CaptureOutputTest, AfterTeardownNothingHasAnEffect) {
    make();
    output->enableFailures();
    output->teardown();
    output->receiveScreenSample(sample(FrameStatus::started, generator.solid(red)));
    output->didStopWithError(make_error_code(StreamError::connectionLost));
    loop.runFor(300ms);
    EXPECT_TRUE(units.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(encodes.load(), 0);
}

TEST_F(CaptureOutputTest, AnEncoderErrorKillsTheOutput) {
    FrameGenerator odd(33, 31);
    make();
    output->enableFailures();
    output->receiveScreenSample(sample(FrameStatus::started, odd.solid(red)));
    ASSERT_TRUE(loop.runUntil([&] { return failures.size() == 1; }));
    try {
        std::rethrow_exception(failures[0]);
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.message(), "H.264 encoder unavailable.");
    }
    EXPECT_FALSE(output->isActive());
    output->receiveScreenSample(sample(FrameStatus::started, generator.solid(red)));
    loop.runFor(200ms);
    EXPECT_TRUE(units.empty());
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(CaptureOutputTest, CanBeReleasedWhileATickEncodes) {
    // A large frame keeps the pacing thread busy encoding while the last owner lets go; the
    // release waits for the tick, which must then neither hand the frame over nor crash.
    FrameGenerator large(1280, 720, 2);
    for (int round = 0; round < 8; ++round) {
        make(0.8, 1ms);  // the frame is taken at once
        output->receiveScreenSample(sample(FrameStatus::started, large.pattern(round)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + round));
        output->teardown();
        output.reset();
        loop.runFor(10ms);
    }
    // Passing means no crash: nothing else is promised for a frame that was in flight.
}

}  // namespace
}  // namespace vantorel
