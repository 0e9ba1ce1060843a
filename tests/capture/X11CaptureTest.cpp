// The X11 screen stream under a private Xvfb: known windows are drawn, captured through the
// whole pipeline (stream, CaptureOutput, x264), decoded with libavcodec and compared.
#include "app/capture/controller/CaptureController.h"
#include "app/capture/controller/FakeDisplayChooser.h"
#include "app/capture/screen/StreamError.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/capture/screen/x11/X11ScreenGrabber.h"
#include "app/capture/screen/x11/X11ScreenStream.h"
#include "core/wire/AccessUnit.h"
#include "tests/capture/H264Decoder.h"
#include "tests/capture/MainLoop.h"
#include "tests/capture/TestWindows.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <thread>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::XvfbServer;

// These three differ from each other by at least 170 in two channels, far beyond the tolerance of
// 16 that the checks allow for lossy encoding.
constexpr Colour red{230, 20, 20};
constexpr Colour green{20, 210, 40};
constexpr Colour blue{30, 40, 220};
// Taken from the grabber's own constant, so the checks follow the fill it paints over excluded
// windows.
constexpr Colour grey{X11ScreenGrabber::excludedFill, X11ScreenGrabber::excludedFill, X11ScreenGrabber::excludedFill};

// The two commands split the 1920x1080 screen into halves, the second starting at x = 960. LEFT
// takes over the output called "screen", which replaces its automatic monitor, so two monitors are
// listed and not three.
const char* const leftMonitor = "xrandr --setmonitor LEFT 960/254x1080/286+0+0 screen";
const char* const rightMonitor = "xrandr --setmonitor RIGHT 960/254x1080/286+960+0 none";

// Carries a test from the server to decoded pictures. The order is startServer, any windows and
// monitors, chooseDisplayNamed, startCapture, then latestPicture or pictureShowing. Encoded units
// collect in `units` through the controller's callback while the loop runs, and the picture
// helpers feed them to the one decoder.
class X11CaptureTest : public testing::Test {
protected:
    void startServer(XvfbServer::Options options = {}) {
        // The server must be up first, since both the windows and the capture connect to its
        // display name.
        server = std::make_unique<XvfbServer>(std::move(options));
        windows = std::make_unique<test::TestWindows>(server->displayName());
        windows->warpPointer(2, 2);  // keep the cursor out of the areas checked
        platform = std::make_shared<X11ScreenCapture>(server->displayName());
        controller = CaptureController::create(loop.executor(), platform, chooser);
        controller->onVideo = [this](Bytes bytes, ContinuousClock::time_point) -> asio::awaitable<void> {
            units.push_back(std::move(bytes));
            co_return;
        };
        controller->onFailure = [this](std::exception_ptr error) { failures.push_back(error); };
    }
    void TearDown() override {
        // The callbacks hold `this`, so the controller is stopped while the loop and the fixture's
        // members still exist. It is null when a test never got as far as creating it.
        if (controller) loop.await([this] { return controller->stop(); });
    }

    std::shared_ptr<test::Outcome> choose() {
        return loop.spawn([this] { return controller->chooseDisplay([] {}); });
    }
    void chooseDisplayNamed(const std::string& name) {
        auto outcome = choose();
        // With a single display the choice finishes without a question, so either the outcome or
        // the chooser ends the wait. In that case `name` is not compared with anything.
        ASSERT_TRUE(loop.runUntil([&] { return outcome->done || chooser->showing(); }));
        if (chooser->showing()) {
            const auto& items = chooser->presented.back().items;
            auto it = std::find_if(items.begin(), items.end(),
                                   [&](const std::string& item) { return item.rfind(name + " \u2014", 0) == 0; });
            ASSERT_NE(it, items.end()) << name;
            chooser->choose(static_cast<std::size_t>(it - items.begin()));
        }
        // A failed ASSERT leaves only this helper; the test is marked as failed but its body goes
        // on.
        ASSERT_TRUE(loop.runUntil([&] { return outcome->done; }));
        ASSERT_EQ(outcome->errorText(), "");
    }
    void startCapture() {
        auto outcome = loop.spawn([this] { return controller->start(nullptr); });
        ASSERT_TRUE(loop.runUntil([&] { return outcome->done; }));
        ASSERT_EQ(outcome->errorText(), "");
    }
    // Decodes every unit so far and returns the newest picture, once at least `count` arrived.
    test::DecodedPicture latestPicture(std::size_t count = 2) {
        // EXPECT is used because googletest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(loop.runUntil([&] { return units.size() >= count; }));
        std::optional<test::DecodedPicture> picture;
        // No unit may be skipped, as later pictures can be predicted from earlier ones. Only the
        // result for the last unit is kept.
        for (std::size_t i = decoded; i < units.size(); ++i) picture = decoder.decode(units[i]);
        decoded = units.size();
        EXPECT_TRUE(picture);
        return picture.value_or(test::DecodedPicture{});
    }
    // Decodes units as they arrive until the newest picture shows `expected` at (x, y) or 10 s
    // passed, and returns that picture. A unit that was being encoded when the screen changed
    // still shows the old screen, so "the next unit" is not enough.
    test::DecodedPicture pictureShowing(int x, int y, Colour expected) {
        test::DecodedPicture picture;
        const auto shows = [&] {
            for (; decoded < units.size(); ++decoded) {
                // A unit that yields no picture leaves the previous one in place, so the check
                // below always looks at the newest decoded picture.
                if (auto next = decoder.decode(units[decoded])) picture = *next;
            }
            // The width is 0 until something has been decoded, which keeps the empty picture from
            // being sampled.
            return picture.width > 0 && test::near(picture.average(x, y, 6), expected, 16);
        };
        // The result of the wait is not checked: after a timeout the caller gets the last picture,
        // and its own colour check reports what was seen.
        loop.runUntil(shows, std::chrono::seconds(10));
        return picture;
    }
    void expectColour(const test::DecodedPicture& picture, int x, int y, Colour expected, const char* what) {
        Colour seen = picture.average(x, y, 6);
        EXPECT_TRUE(test::near(seen, expected, 16))
            << what << ": " << test::describe(seen) << " instead of " << test::describe(expected);
    }

    // Members are destroyed from the last to the first, so the loop outlives the controller that
    // runs on it, and the windows' connection closes before the server ends.
    test::MainLoop loop;
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<test::TestWindows> windows;
    std::shared_ptr<X11ScreenCapture> platform;
    std::shared_ptr<FakeDisplayChooser> chooser = std::make_shared<FakeDisplayChooser>();
    std::shared_ptr<CaptureController> controller;
    std::vector<Bytes> units;
    std::vector<std::exception_ptr> failures;
    test::H264Decoder decoder;
    // Index of the first unit not yet decoded. Both picture helpers advance it, so each unit
    // reaches the decoder once and in order.
    std::size_t decoded = 0;
};

TEST_F(X11CaptureTest, ListsTheMonitorsAndTheOwnApplication) {
    startServer();
    ASSERT_EQ(server->run(leftMonitor), 0);
    ASSERT_EQ(server->run(rightMonitor), 0);
    std::error_code error;
    ShareableContent content;
    // The results are checked right after this call, without running the loop, so the test relies
    // on the callback having run before it returns.
    platform->shareableContent([&](std::error_code e, ShareableContent c) {
        error = e;
        content = std::move(c);
    });
    ASSERT_FALSE(error) << error.message();
    ASSERT_EQ(content.displays.size(), 2u);
    EXPECT_EQ(content.displays[0].name, "LEFT");
    EXPECT_EQ(content.displays[1].name, "RIGHT");
    for (const DisplayInfo& display : content.displays) {
        EXPECT_EQ(display.width, 960);
        EXPECT_EQ(display.height, 1080);
    }
    EXPECT_NE(content.displays[0].displayID, content.displays[1].displayID);
    // The list must hold this test process and nothing else.
    EXPECT_EQ(content.applications, (std::vector<ApplicationInfo>{{getpid()}}));
}

TEST_F(X11CaptureTest, CapturesTheScreenWithOwnWindowsFilledNeutrally) {
    startServer();
    // Process 1 stands for a foreign owner; what matters is that it differs from getpid().
    windows->create(100, 100, 400, 300, red, 1);           // another process's window
    windows->create(1300, 500, 300, 200, blue);            // a window without an owner
    windows->create(700, 600, 300, 200, green, getpid());  // ours: must not be seen
    // Ours inside a window manager's frame: frame and content are left out.
    windows->createFramed(100, 700, 400, 300, 20, blue, green, static_cast<std::uint32_t>(getpid()));
    // Someone else's inside a frame stays visible.
    windows->createFramed(1300, 100, 300, 300, 20, blue, red, 1);
    chooseDisplayNamed("screen");
    EXPECT_TRUE(chooser->presented.empty()) << "one display is chosen without asking";
    startCapture();
    ASSERT_EQ(controller->configuration()->width, 1920);
    ASSERT_EQ(controller->configuration()->height, 1080);

    test::DecodedPicture picture = latestPicture();
    ASSERT_EQ(picture.width, 1920);
    ASSERT_EQ(picture.height, 1080);
    // A decoder can only start at a keyframe, so the first unit has to be one.
    EXPECT_EQ(wire::isKeyframe(units[0]), std::optional<bool>(true));
    expectColour(picture, 300, 250, red, "other process's window");
    expectColour(picture, 1450, 600, blue, "window without owner");
    expectColour(picture, 850, 700, grey, "own window");
    // This point is 8 pixels inside the corner at (700, 600), so it shows that the fill reaches
    // the window's edges and not just its middle.
    expectColour(picture, 708, 608, grey, "own window's corner");
    expectColour(picture, 300, 850, grey, "own window in a frame");
    // The frame starts at (100, 700) and its content 20 pixels further in, so (110, 710) lies in
    // the middle of the border. The frame names no owner itself and is left out because of its
    // child.
    expectColour(picture, 110, 710, grey, "the frame around our window");
    expectColour(picture, 1450, 250, red, "another process's window in a frame");
    // The same spot in the other frame: a frame is hidden for its content's owner, not for being a
    // frame.
    expectColour(picture, 1310, 110, blue, "the frame around it");

    // A window of ours that appears while capturing is left out as well.
    windows->create(1000, 100, 200, 200, green, getpid());
    picture = pictureShowing(1100, 200, grey);
    expectColour(picture, 1100, 200, grey, "own window opened later");
    EXPECT_TRUE(failures.empty());
}

TEST_F(X11CaptureTest, CapturesOneOfTwoMonitors) {
    startServer();
    ASSERT_EQ(server->run(leftMonitor), 0);
    ASSERT_EQ(server->run(rightMonitor), 0);
    windows->create(100, 100, 400, 300, red);
    windows->create(1300, 500, 300, 200, blue);
    chooseDisplayNamed("RIGHT");
    // Two displays make the chooser appear, and its labels give each monitor's own size, not that
    // of the whole screen.
    EXPECT_EQ(chooser->presented.back().items,
              (std::vector<std::string>{"LEFT \u2014 960 \u00d7 1080", "RIGHT \u2014 960 \u00d7 1080"}));
    startCapture();
    test::DecodedPicture picture = latestPicture();
    ASSERT_EQ(picture.width, 960);
    ASSERT_EQ(picture.height, 1080);
    // Picture coordinates begin at the monitor's left edge, so the window's centre at screen x =
    // 1450 is found at 490.
    expectColour(picture, 1450 - 960, 600, blue, "blue window, seen from the right monitor");
}

TEST_F(X11CaptureTest, ScalesALargeScreenDown) {
    XvfbServer::Options options;
    options.width = 3440;
    options.height = 1440;
    startServer(options);
    windows->create(0, 0, 1720, 1440, red);
    windows->create(1720, 0, 1720, 1440, blue);
    chooseDisplayNamed("screen");
    startCapture();
    test::DecodedPicture picture = latestPicture();
    ASSERT_EQ(picture.width, 1920);
    // Scaling 3440 to 1920 brings the height to 1440 * 1920 / 3440 = 803.7, and 802 is the even
    // number below that.
    ASSERT_EQ(picture.height, 802);
    // The windows meet at x = 1720, which becomes 960 in the picture, so 480 and 1440 are the
    // middles of the two halves.
    expectColour(picture, 480, 400, red, "left half");
    expectColour(picture, 1440, 400, blue, "right half");
}

TEST_F(X11CaptureTest, WorksWithoutSharedMemory) {
    XvfbServer::Options options;
    // Without this extension the server cannot share memory with the grabber, so the pixels have
    // to come over the connection. The own window is drawn too, as leaving it out must work this
    // way as well.
    options.extraArguments = {"-extension", "MIT-SHM"};
    startServer(options);
    windows->create(100, 100, 400, 300, red);
    windows->create(700, 600, 300, 200, green, getpid());
    chooseDisplayNamed("screen");
    startCapture();
    test::DecodedPicture picture = latestPicture();
    expectColour(picture, 300, 250, red, "window");
    expectColour(picture, 850, 700, grey, "own window");
}

TEST_F(X11CaptureTest, DrawsTheCursor) {
    startServer();
    // The window sets no cursor of its own and so shows the root's, while its plain red makes the
    // cursor the only other thing in the picture.
    windows->create(0, 0, 1920, 1080, red);
    windows->warpPointer(960, 540);
    chooseDisplayNamed("screen");
    startCapture();
    test::DecodedPicture picture = latestPicture();
    // The root window's cursor is a black-and-white cross around the hot spot.
    Colour atCursor = picture.average(960, 540, 3);
    // A tolerance of 40 instead of 16 means the spot has to be clearly different from red, more
    // than encoding noise would make it.
    EXPECT_FALSE(test::near(atCursor, red, 40)) << test::describe(atCursor);
    expectColour(picture, 600, 300, red, "away from the cursor");

    // Moving the pointer alone makes a new frame with the cursor elsewhere.
    windows->warpPointer(300, 300);
    // Waits for the old spot to turn red again. The new spot is then checked in the same picture,
    // so the cursor must have moved rather than been drawn twice.
    picture = pictureShowing(960, 540, red);
    expectColour(picture, 960, 540, red, "where the cursor was");
    EXPECT_FALSE(test::near(picture.average(300, 300, 3), red, 40));
}

TEST_F(X11CaptureTest, RemovingTheMonitorStopsTheStreamWithItsError) {
    startServer();
    ASSERT_EQ(server->run(leftMonitor), 0);
    ASSERT_EQ(server->run(rightMonitor), 0);
    chooseDisplayNamed("RIGHT");
    startCapture();
    // A first unit proves that the stream is running, so the removal hits a live capture and not
    // its start.
    ASSERT_TRUE(loop.runUntil([&] { return !units.empty(); }));
    ASSERT_EQ(server->run("xrandr --delmonitor RIGHT"), 0);
    // The failure report and the end of capturing are separate effects, and the checks below need
    // both.
    ASSERT_TRUE(loop.runUntil([&] { return !failures.empty() && !controller->isCapturing(); }));
    try {
        // The exception has to be rethrown to read its code. One of another type is not caught
        // here and fails the test.
        std::rethrow_exception(failures[0]);
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), make_error_code(StreamError::displayDisconnected));
    }
    EXPECT_EQ(failures.size(), 1u);

    // Starting again finds the display gone.
    auto again = loop.spawn([this] { return controller->start(nullptr); });
    // The controller keeps the earlier choice, so this start runs into the missing display without
    // the chooser being asked again.
    ASSERT_TRUE(loop.runUntil([&] { return again->done; }));
    EXPECT_EQ(again->errorText(), "The selected display was disconnected.");
}

TEST_F(X11CaptureTest, ALostServerStopsTheStreamWithItsError) {
    startServer();
    chooseDisplayNamed("screen");
    startCapture();
    ASSERT_TRUE(loop.runUntil([&] { return !units.empty(); }));
    // The windows go first, so that their connection is closed while the server still runs. The
    // capture's own connection is then the one that breaks.
    windows.reset();
    server.reset();
    ASSERT_TRUE(loop.runUntil([&] { return !failures.empty() && !controller->isCapturing(); }));
    try {
        std::rethrow_exception(failures[0]);
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), make_error_code(StreamError::connectionLost));
    }
}

// The stream alone: what its samples say about the screen.
class RecordingOutput final : public ScreenSampleOutput {
public:
    // Keeps only whether a sample had a frame, not the pixels, plus the time of arrival for
    // measuring delays.
    struct Seen {
        std::optional<FrameStatus> status;
        bool hasFrame;
        std::chrono::steady_clock::time_point at;
    };
    void receiveScreenSample(const ScreenSample& sample) override {
        // Samples arrive on another thread while the test's thread sleeps in waitFor, so every
        // access to `seen` takes the lock.
        std::lock_guard guard(mutex);
        seen.push_back({sample.status, static_cast<bool>(sample.frame), std::chrono::steady_clock::now()});
    }
    std::vector<Seen> take() {
        std::lock_guard guard(mutex);
        // Empties the record under the same lock, so no sample is lost or returned twice, and a
        // later wait sees only what came afterwards.
        return std::exchange(seen, {});
    }
    // Polls every `step` until `predicate(seen)` holds; false after `tries` polls.
    template <typename Predicate>
    bool waitFor(Predicate predicate, int tries, std::chrono::milliseconds step) {
        for (int i = 0; i < tries; ++i) {
            {
                // The inner block releases the lock before the sleep; otherwise the stream could
                // not deliver while the test waits. The predicate runs with the lock held and must
                // not call take().
                std::lock_guard guard(mutex);
                if (predicate(seen)) return true;
            }
            std::this_thread::sleep_for(step);
        }
        return false;
    }
    std::mutex mutex;
    std::vector<Seen> seen;
};

class NoDelegate final : public StreamStopObserver {
public:
    // These tests judge the samples alone, so an error that stops the stream shows up only as a
    // wait that fails.
    void didStopWithError(std::error_code) override {}
};

TEST_F(X11CaptureTest, SampleStatusFollowsDamage) {
    startServer();
    std::optional<DisplayInfo> screen;
    platform->shareableContent([&](std::error_code, ShareableContent c) { screen = c.displays.at(0); });
    ASSERT_TRUE(screen);
    StreamConfiguration configuration = CaptureController::screenConfiguration(screen->width, screen->height);
    // A moving pointer can make a new frame by itself; without the cursor, the change drawn below
    // is what has to cause it.
    configuration.showsCursor = false;
    X11ScreenStream stream(server->displayName(), ContentFilter{*screen, {}}, configuration,
                           std::make_shared<NoDelegate>());
    auto output = std::make_shared<RecordingOutput>();
    ASSERT_FALSE(stream.addScreenOutput(output));
    // Begins as an error, so a callback that never runs fails the check just as a failed start
    // does.
    std::error_code startError = make_error_code(StreamError::notRunning);
    stream.startCapture([&](std::error_code e) { startError = e; });

    // Allows 400 polls 10 ms apart, about 4 seconds.
    auto waitFor = [&](auto predicate) { return output->waitFor(predicate, 400, 10ms); };
    ASSERT_TRUE(waitFor([](const auto& seen) { return seen.size() >= 8; }));
    ASSERT_FALSE(startError);
    auto first = output->take();
    EXPECT_EQ(first[0].status, FrameStatus::started);
    EXPECT_TRUE(first[0].hasFrame);
    // The screen is still: the following samples say idle and carry no pixels.
    for (std::size_t i = 2; i < first.size(); ++i) {
        // The loop begins at index 2, so nothing is required of the second sample.
        EXPECT_EQ(first[i].status, FrameStatus::idle) << i;
        EXPECT_FALSE(first[i].hasFrame);
    }

    // The record was emptied by take() above, so a complete sample found from here on was not
    // among those already checked.
    windows->create(10, 10, 50, 50, blue);
    ASSERT_TRUE(waitFor([](const auto& seen) {
        return std::any_of(seen.begin(), seen.end(), [](const auto& s) { return s.status == FrameStatus::complete; });
    }));
    auto changed = output->take();
    auto complete =
        std::find_if(changed.begin(), changed.end(), [](const auto& s) { return s.status == FrameStatus::complete; });
    EXPECT_TRUE(complete->hasFrame);

    bool stopped = false;
    stream.stopCapture([&](std::error_code e) { stopped = !e; });
    // Checked straight after the call, so the callback must have run by the time stopCapture
    // returns.
    EXPECT_TRUE(stopped);
    // Drops what came in before the stop had finished; anything that arrives in the 100 ms after
    // it fails the test.
    output->take();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(output->take().empty()) << "nothing after the stop";
}

// With one sample a second, a change drawn right after an idle tick would wait a second for
// the next one; damage brings the grab forward, one interval after the last grab at most.
TEST_F(X11CaptureTest, AChangeIsGrabbedAsItComesNotAtTheNextTick) {
    startServer();
    std::optional<DisplayInfo> screen;
    platform->shareableContent([&](std::error_code, ShareableContent c) { screen = c.displays.at(0); });
    ASSERT_TRUE(screen);
    StreamConfiguration configuration = CaptureController::screenConfiguration(screen->width, screen->height);
    configuration.showsCursor = false;
    // One second between samples makes the two cases easy to tell apart: a grab at the next tick
    // would come far later than one brought on by the change.
    configuration.minimumFrameInterval = 1s;
    X11ScreenStream stream(server->displayName(), ContentFilter{*screen, {}}, configuration,
                           std::make_shared<NoDelegate>());
    auto output = std::make_shared<RecordingOutput>();
    ASSERT_FALSE(stream.addScreenOutput(output));
    stream.startCapture([](std::error_code) {});
    // Polls every 2 ms so that drawing starts soon after the idle sample. The measured delay does
    // not depend on this step, as arrival times are recorded by the output itself.
    auto waitFor = [&](auto predicate) { return output->waitFor(predicate, 1000, 2ms); };
    auto has = [](FrameStatus status) {
        // The inner lambda outlives the call that makes it, so it holds the status by value.
        return [status](const auto& seen) {
            return std::any_of(seen.begin(), seen.end(), [status](const auto& s) { return s.status == status; });
        };
    };
    ASSERT_TRUE(waitFor(has(FrameStatus::started)));
    output->take();
    // An idle sample marks a tick that has just passed, so nearly the whole second is left until
    // the next one.
    ASSERT_TRUE(waitFor(has(FrameStatus::idle)));
    // Taken before the window is created, so the delay includes the drawing and its round trip.
    const auto drawn = std::chrono::steady_clock::now();
    windows->create(10, 10, 50, 50, blue);
    ASSERT_TRUE(waitFor(has(FrameStatus::complete)));
    const auto seen = output->take();
    const auto complete =
        std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.status == FrameStatus::complete; });
    // Waiting for the next tick would take close to 1000 ms, so a limit of 400 ms rules that out
    // and still leaves room for a slow machine.
    EXPECT_LT(complete->at - drawn, 400ms);
    stream.stopCapture([](std::error_code) {});
}

}  // namespace
}  // namespace vantorel
