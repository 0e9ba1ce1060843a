/*
 * Drives a CaptureController through choosing a display, starting, capturing, failing and
 * stopping, with a scripted platform and dialog in place of the window system. Operations are
 * spawned as coroutines on one MainLoop and progress while a test runs that loop, so tests
 * alternate between triggering something and waiting for a condition. Frames emitted on a stream
 * go through the real H.264 encoder to onVideo, and the results are checked by decoding them. A
 * start needs an earlier successful choice, and a stop returns the controller to a state from
 * which both can be repeated.
 */
#include "app/capture/CaptureError.h"
#include "app/capture/controller/CaptureController.h"
#include "app/capture/controller/FakeDisplayChooser.h"
#include "app/capture/screen/FakeScreenCapture.h"
#include "app/capture/screen/FrameGenerator.h"
#include "app/capture/screen/StreamError.h"
#include "core/wire/AccessUnit.h"
#include "tests/capture/H264Decoder.h"
#include "tests/capture/MainLoop.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The two colours lie far apart, so a decoded picture can be told from the other one even though
// encoding is lossy; comparisons therefore go through test::near and not equality.
constexpr Colour red{220, 30, 30};
constexpr Colour green{30, 200, 60};

// The first display exceeds 1920 pixels in width and so exercises scaling. The other two share one
// size and differ in ID and name, so a mix-up between them shows up in the selected ID.
const DisplayInfo wide{101, 3440, 1440, "WIDE"};
const DisplayInfo left{201, 960, 1080, "LEFT"};
const DisplayInfo unnamed{202, 960, 1080, ""};

ScreenSample sample(FrameStatus status, FramePtr frame) {
    ScreenSample s;
    s.status = status;
    s.frame = std::move(frame);
    return s;
}

// Wraps the exception in a finished Outcome, so an error handed to onFailure gives the same text
// as one thrown by a spawned operation and both can be compared with plain strings.
std::string text(const std::exception_ptr& error) {
    test::Outcome outcome{true, error};
    return outcome.errorText();
}

// Owns the loop, the scripted platform and dialog, and the controller under test. The handlers
// append to the vectors here, and tests read them between runs of the loop.
class CaptureControllerTest : public testing::Test {
protected:
    test::MainLoop loop;
    std::shared_ptr<FakeScreenCapture> platform = std::make_shared<FakeScreenCapture>();
    std::shared_ptr<FakeDisplayChooser> chooser = std::make_shared<FakeDisplayChooser>();
    std::shared_ptr<CaptureController> controller;
    // Width and height are even on purpose: an odd-sized frame makes the encoder fail, which one
    // test below provokes with 33 by 31.
    FrameGenerator generator{64, 48, 6};
    std::vector<Bytes> video;
    std::vector<std::exception_ptr> failures;
    std::vector<std::pair<std::optional<std::uint8_t>, std::string>> audioFailures;
    // Counts calls of the callback given to chooseDisplay, which comes when the dialog is needed:
    // one display leaves it at 0, two displays raise it to 1.
    int chooserCalls = 0;

    void SetUp() override {
        // A single display lets a choice finish without the dialog; tests that need the dialog
        // replace this list with two entries.
        platform->content.displays = {wide};
        // The process's own ID must be in the list, because a start looks it up to exclude its
        // windows and fails without it. The foreign entry shows that just the own one is picked.
        platform->content.applications = {{1}, {getpid()}};
        controller = CaptureController::create(loop.executor(), platform, chooser);
        // The handler must be a coroutine, since the controller awaits it; co_return makes it one
        // that finishes without suspending, so the hand-off never holds back the next frame.
        controller->onVideo = [this](Bytes bytes, ContinuousClock::time_point) -> asio::awaitable<void> {
            video.push_back(std::move(bytes));
            co_return;
        };
        controller->onFailure = [this](std::exception_ptr error) { failures.push_back(error); };
        controller->onAudioFailure = [this](std::optional<std::uint8_t> source, std::string message) {
            audioFailures.emplace_back(source, std::move(message));
        };
    }
    void TearDown() override {
        // Stops the controller while the fixture is still alive, because its handlers capture
        // this. Some tests have already stopped or never started, so stop must also work on an
        // idle controller.
        loop.await([this]() { return controller->stop(); });
    }

    // Returns before the choice has finished; run the loop, for instance with finish, before
    // reading the outcome. A signal, if given, lets the test cancel the spawned task from outside.
    std::shared_ptr<test::Outcome> choose(asio::cancellation_signal* signal = nullptr) {
        return loop.spawn([this] { return controller->chooseDisplay([this] { ++chooserCalls; }); }, signal);
    }
    // The hook is copied into the spawned lambda, but what it captures by reference is not, so a
    // test must finish the outcome before its locals go out of scope.
    std::shared_ptr<test::Outcome> start(std::function<asio::awaitable<void>()> started = nullptr,
                                         asio::cancellation_signal* signal = nullptr) {
        return loop.spawn([this, started] { return controller->start(started); }, signal);
    }
    // Brings an idle controller to capturing. ASSERT macros return from the function they stand
    // in, so a failure here leaves this helper and is recorded, while the calling test carries on.
    void chooseAndStart() {
        auto chosen = choose();
        ASSERT_TRUE(loop.runUntil([&] { return chosen->done; }));
        ASSERT_EQ(chosen->errorText(), "");
        auto started = start();
        ASSERT_TRUE(loop.runUntil([&] { return started->done; }));
        ASSERT_EQ(started->errorText(), "");
    }
    // An operation is done on success, error or cancellation alike, so callers still check
    // errorText or cancelled afterwards.
    bool finish(const std::shared_ptr<test::Outcome>& outcome) {
        return loop.runUntil([&] { return outcome->done; });
    }
};

TEST(CaptureControllerConfiguration, FitsInto1920By1080WithEvenSizes) {
    struct Case {
        int width, height, outWidth, outHeight;
    };
    // Larger sizes shrink by the tighter of the two ratios, then each side is rounded down to an
    // even number: 3440x1440 scales by 1920/3440 to a height of 803.7, giving 802, and 1081x1921
    // scales by 1080/1921 to a width of 607.7, giving 606. Smaller sizes are not enlarged, only
    // made even, as 961x541 becomes 960x540. Rounding 1 down would give 0, so 2 is the least.
    const std::vector<Case> cases = {
        {2560, 1440, 1920, 1080},
        {3440, 1440, 1920, 802},
        {1512, 982, 1512, 982},
        {3840, 2160, 1920, 1080},
        {1, 1, 2, 2},
        {1366, 768, 1366, 768},
        {1081, 1921, 606, 1080},
        {961, 541, 960, 540},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        StreamConfiguration configuration = CaptureController::screenConfiguration(c.width, c.height);
        EXPECT_EQ(configuration.width, c.outWidth);
        EXPECT_EQ(configuration.height, c.outHeight);
        // One thirtieth of a second, cut to whole nanoseconds.
        EXPECT_EQ(configuration.minimumFrameInterval, std::chrono::nanoseconds(33'333'333));
        EXPECT_EQ(configuration.queueDepth, 3);
        EXPECT_TRUE(configuration.showsCursor);
        EXPECT_FALSE(configuration.capturesAudio);
    }
}

TEST_F(CaptureControllerTest, OneDisplayIsChosenWithoutAsking) {
    auto outcome = choose();
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome->errorText(), "");
    EXPECT_EQ(controller->selectedDisplayID(), wide.displayID);
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_TRUE(chooser->presented.empty());
    EXPECT_FALSE(controller->isChoosing());
}

TEST_F(CaptureControllerTest, SeveralDisplaysAreOfferedInTheDialog) {
    platform->content.displays = {left, unnamed};
    auto outcome = choose();
    ASSERT_TRUE(loop.runUntil([&] { return chooser->showing(); }));
    EXPECT_EQ(chooserCalls, 1);
    ASSERT_EQ(chooser->presented.size(), 1u);
    const DisplayChoice& choice = chooser->presented[0];
    EXPECT_EQ(choice.messageText, "Choose a display");
    EXPECT_EQ(choice.confirmTitle, "Choose");
    EXPECT_EQ(choice.cancelTitle, "Cancel");
    // A display without a name is called by its position counted from 1, so the second entry
    // becomes Display 2. The index passed to choose below counts from 0.
    EXPECT_EQ(choice.items,
              (std::vector<std::string>{"LEFT \u2014 960 \u00d7 1080", "Display 2 \u2014 960 \u00d7 1080"}));
    EXPECT_TRUE(controller->isChoosing());

    chooser->choose(1);
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome->errorText(), "");
    EXPECT_EQ(controller->selectedDisplayID(), unnamed.displayID);
    EXPECT_FALSE(controller->isChoosing());
}

TEST_F(CaptureControllerTest, CancellingTheDialogKeepsTheEarlierChoice) {
    // The first choice has one display and needs no dialog; it sets the selection that the
    // cancelled second choice must not overwrite.
    ASSERT_TRUE(finish(choose()));
    ASSERT_EQ(controller->selectedDisplayID(), wide.displayID);
    platform->content.displays = {left, unnamed};
    auto outcome = choose();
    ASSERT_TRUE(loop.runUntil([&] { return chooser->showing(); }));
    chooser->cancel();
    ASSERT_TRUE(finish(outcome));
    EXPECT_TRUE(outcome->cancelled()) << outcome->errorText();
    EXPECT_EQ(controller->selectedDisplayID(), wide.displayID);
    EXPECT_FALSE(controller->isChoosing());
}

TEST_F(CaptureControllerTest, ChoiceFailuresCarryTheirText) {
    struct Case {
        const char* name;
        std::vector<DisplayInfo> displays;
        bool window;
        std::string message;
    };
    // Both cases leave the controller idle with nothing selected, which is what allows the next
    // choice in the loop to begin.
    const std::vector<Case> cases = {
        {"no displays", {}, true, "No displays are available."},
        {"no window for the dialog", {left, unnamed}, false, "Open the Vantorel window before choosing a display."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform->content.displays = c.displays;
        chooser->windowAvailable = c.window;
        auto outcome = choose();
        ASSERT_TRUE(finish(outcome));
        EXPECT_EQ(outcome->errorText(), c.message);
        EXPECT_FALSE(controller->selectedDisplayID());
        EXPECT_FALSE(controller->isChoosing());
    }
    // The dialog still has no window and two displays are still listed from the last case, so
    // getting the platform's text here also shows that the content query fails before the dialog
    // is tried.
    platform->contentError = make_error_code(StreamError::connectionFailed);
    auto outcome = choose();
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome->errorText(), make_error_code(StreamError::connectionFailed).message())
        << "the platform's error passes unchanged";
}

TEST_F(CaptureControllerTest, StopDuringTheChoiceCancelsItAndClosesTheDialog) {
    platform->content.displays = {left, unnamed};
    auto outcome = choose();
    ASSERT_TRUE(loop.runUntil([&] { return chooser->showing(); }));
    // The stop is awaited first and the choice afterwards: the interrupted choice must end as
    // cancelled, not with an error text, and leave no selection.
    loop.await([this] { return controller->stop(); });
    ASSERT_TRUE(finish(outcome));
    EXPECT_TRUE(outcome->cancelled()) << outcome->errorText();
    EXPECT_EQ(chooser->dismissals, 1);
    EXPECT_FALSE(chooser->showing());
    EXPECT_FALSE(controller->isChoosing());
    EXPECT_FALSE(controller->selectedDisplayID());
}

TEST_F(CaptureControllerTest, CancellingTheChoosingTaskStopsTheChoice) {
    platform->content.displays = {left, unnamed};
    asio::cancellation_signal signal;
    auto outcome = choose(&signal);
    ASSERT_TRUE(loop.runUntil([&] { return chooser->showing(); }));
    // Cancels the task that awaits the choice, without calling stop. The task may end before the
    // dialog is closed, so the dismissal is waited for separately below.
    signal.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(finish(outcome));
    EXPECT_TRUE(outcome->cancelled()) << outcome->errorText();
    ASSERT_TRUE(loop.runUntil([&] { return chooser->dismissals == 1; })) << "the stop closes the dialog";
    EXPECT_FALSE(controller->isChoosing());
    // A late answer from the dialog changes nothing.
    chooser->choose(0);
    loop.runFor(20ms);
    EXPECT_FALSE(controller->selectedDisplayID());
}

TEST_F(CaptureControllerTest, OperationsThatExcludeEachOther) {
    auto early = start();
    ASSERT_TRUE(finish(early));
    EXPECT_EQ(early->errorText(), "Choose a display first.");

    // Holding the content query keeps the choice suspended, so the controller stays in its
    // choosing phase while the competing calls are made.
    platform->holdContent = true;
    auto choosing = choose();
    ASSERT_TRUE(loop.runUntil([&] { return platform->contentPending(); }));
    auto second = choose();
    ASSERT_TRUE(finish(second));
    EXPECT_EQ(second->errorText(), "Stop sharing before choosing a display.");
    // Nothing is selected yet, but the answer is the busy message and not the one asking for a
    // display: a start checks the phase before the selection.
    auto starting = start();
    ASSERT_TRUE(finish(starting));
    EXPECT_EQ(starting->errorText(), "Screen capture is already starting or running.");
    // The hold is lifted before the pending query completes, so that the query made by
    // chooseAndStart further down does not get stuck.
    platform->holdContent = false;
    platform->completeContent();
    ASSERT_TRUE(finish(choosing));
    EXPECT_EQ(choosing->errorText(), "");

    chooseAndStart();
    auto again = start();
    ASSERT_TRUE(finish(again));
    EXPECT_EQ(again->errorText(), "Screen capture is already starting or running.");
    auto chooseWhileCapturing = choose();
    ASSERT_TRUE(finish(chooseWhileCapturing));
    EXPECT_EQ(chooseWhileCapturing->errorText(), "Stop sharing before choosing a display.");
    EXPECT_TRUE(controller->isCapturing());
    EXPECT_EQ(controller->selectedDisplayID(), wide.displayID);
}

TEST_F(CaptureControllerTest, StartCapturesTheChosenDisplayScaledWithOwnWindowsLeftOut) {
    chooseAndStart();
    auto stream = platform->lastStream();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->running);
    EXPECT_EQ(stream->filter.display, wide);
    // Process 1 is in the platform's list too but must not be excluded; otherwise a foreign
    // application would vanish from the shared picture.
    EXPECT_EQ(stream->filter.excludedApplications, (std::vector<ApplicationInfo>{{getpid()}}));
    EXPECT_EQ(stream->configuration.width, 1920);
    EXPECT_EQ(stream->configuration.height, 802);
    EXPECT_FALSE(stream->configuration.capturesAudio);
    EXPECT_EQ(stream->configuration.sampleRate, 48000);
    EXPECT_EQ(stream->configuration.channelCount, 2);
    ASSERT_TRUE(stream->screenOutput);
    EXPECT_FALSE(controller->isStarting());

    stream->emit(sample(FrameStatus::started, generator.solid(red)));
    ASSERT_TRUE(loop.runUntil([&] { return !video.empty(); }));
    // The first unit of a stream has to be a key frame, as a decoder has no earlier picture to
    // build on.
    EXPECT_EQ(wire::isKeyframe(video[0]), std::optional<bool>(true));
    test::H264Decoder decoder;
    auto picture = decoder.decode(video[0]);
    ASSERT_TRUE(picture);
    // The point 32,24 is the centre of the 64x48 frame. The encoder follows the size of the frame
    // it gets, not the 1920x802 asked of the stream.
    EXPECT_TRUE(test::near(picture->average(32, 24, 4), red));
}

TEST_F(CaptureControllerTest, StartFailuresLeaveTheControllerIdle) {
    // The display is chosen once, before the cases change the platform's content. Start has to
    // query the content again to notice that the chosen display is gone.
    ASSERT_TRUE(finish(choose()));
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"display unplugged", [&] { platform->content.displays = {left}; }, "The selected display was disconnected."},
        {"own application not listed", [&] { platform->content.applications = {{1}}; },
         "Could not exclude Vantorel windows from screen capture."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists are reset so that each case breaks one thing only; the display removed by the
        // first case would otherwise hide the error of the second.
        platform->content.displays = {wide};
        platform->content.applications = {{getpid()}};
        c.arrange();
        auto outcome = start();
        ASSERT_TRUE(finish(outcome));
        EXPECT_EQ(outcome->errorText(), c.message);
        EXPECT_FALSE(controller->isStarting());
        EXPECT_FALSE(controller->isCapturing());
        EXPECT_FALSE(controller->configuration());
    }
}

TEST_F(CaptureControllerTest, PlatformErrorsOfTheStreamPassUnchangedAndReleaseIt) {
    ASSERT_TRUE(finish(choose()));
    struct Case {
        const char* name;
        std::function<void(FakeScreenStream&)> prepare;
        std::error_code error;
    };
    const std::vector<Case> cases = {
        {"start fails", [](FakeScreenStream& s) { s.startResult = make_error_code(StreamError::connectionFailed); },
         make_error_code(StreamError::connectionFailed)},
        {"adding the output fails",
         [](FakeScreenStream& s) { s.addOutputResult = make_error_code(StreamError::alreadyRunning); },
         make_error_code(StreamError::alreadyRunning)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The function is applied to the stream of the following start, before the controller uses
        // it, so the scripted result is in place when that step is reached.
        platform->prepareStream = c.prepare;
        auto outcome = start();
        ASSERT_TRUE(finish(outcome));
        EXPECT_EQ(outcome->errorText(), c.error.message());
        // A stream that failed halfway must still be released. The second case can start again
        // without a new choice, since the failure returns the controller to idle and keeps the
        // selection.
        EXPECT_TRUE(platform->lastStream()->destroyed);
        EXPECT_FALSE(platform->lastStream()->running);
        EXPECT_FALSE(controller->isStarting());
        EXPECT_FALSE(controller->isCapturing());
    }
}

TEST_F(CaptureControllerTest, StopWhileTheStreamStartsCancelsTheStartAndReleasesTheStream) {
    ASSERT_TRUE(finish(choose()));
    platform->prepareStream = [](FakeScreenStream& s) { s.holdStart = true; };
    auto outcome = start();
    ASSERT_TRUE(loop.runUntil([&] { return platform->lastStream() && platform->lastStream()->startPending(); }));
    EXPECT_TRUE(controller->isStarting());
    // The platform's start is still unanswered here, so this would hang if stop waited for it. The
    // stream must already be released when stop returns.
    loop.await([this] { return controller->stop(); });
    EXPECT_FALSE(controller->isStarting());
    auto stream = platform->lastStream();
    EXPECT_TRUE(stream->destroyed);
    // An answer for a stream that is already given up must not move the controller to capturing;
    // the start ends as cancelled instead.
    stream->completeStart();  // the window system answers late
    ASSERT_TRUE(finish(outcome));
    EXPECT_TRUE(outcome->cancelled()) << outcome->errorText();
    EXPECT_FALSE(controller->isStarting());
    EXPECT_FALSE(controller->isCapturing());
    EXPECT_EQ(controller->selectedDisplayID(), wide.displayID) << "a stop keeps the choice";
}

TEST_F(CaptureControllerTest, CancellingTheStartingTaskStopsCapture) {
    ASSERT_TRUE(finish(choose()));
    platform->prepareStream = [](FakeScreenStream& s) { s.holdStart = true; };
    asio::cancellation_signal signal;
    auto outcome = start(nullptr, &signal);
    ASSERT_TRUE(loop.runUntil([&] { return platform->lastStream() && platform->lastStream()->startPending(); }));
    signal.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(finish(outcome));
    EXPECT_TRUE(outcome->cancelled()) << outcome->errorText();
    auto stream = platform->lastStream();
    // Checked without running the loop further: a cancelled start reports its end only after the
    // stream has been stopped and released.
    EXPECT_EQ(stream->stopCount, 1);
    EXPECT_TRUE(stream->destroyed);
    EXPECT_FALSE(controller->isStarting());
    EXPECT_FALSE(controller->isCapturing());
}

TEST_F(CaptureControllerTest, OnePhaseFromIdleToStoppingAndANewChoiceWhileTheStreamIsReleased) {
    using Phase = CaptureController::Phase;
    EXPECT_EQ(controller->phase(), Phase::idle);
    ASSERT_TRUE(finish(choose()));
    EXPECT_EQ(controller->phase(), Phase::idle);
    // Holding both start and stop keeps the starting and stopping phases open long enough to be
    // observed.
    platform->prepareStream = [](FakeScreenStream& s) {
        s.holdStart = true;
        s.holdStop = true;
    };
    Phase inHook = Phase::idle;
    // Records the phase as the hook sees it. The stream is running by then, yet the controller
    // counts as starting until the hook has returned.
    auto started = start([&]() -> asio::awaitable<void> {
        inHook = controller->phase();
        co_return;
    });
    ASSERT_TRUE(loop.runUntil([&] { return platform->lastStream() && platform->lastStream()->startPending(); }));
    EXPECT_EQ(controller->phase(), Phase::starting);
    auto stream = platform->lastStream();
    stream->completeStart();
    ASSERT_TRUE(finish(started));
    ASSERT_EQ(started->errorText(), "");
    EXPECT_EQ(inHook, Phase::starting) << "failures are reported only once the hook returned";
    EXPECT_EQ(controller->phase(), Phase::capturing);

    // The platform takes its time to release the stream: the controller is stopping, and a new
    // choice may begin meanwhile; the late release then leaves the choice's phase alone.
    auto stopped = loop.spawn([this] { return controller->stop(); });
    // The stop is spawned and not awaited, because it cannot finish before completeStop below.
    ASSERT_TRUE(loop.runUntil([&] { return controller->phase() == Phase::stopping; }));
    EXPECT_FALSE(controller->isCapturing());
    platform->content.displays = {left, unnamed};
    auto chosen = choose();
    ASSERT_TRUE(loop.runUntil([&] { return chooser->showing(); }));
    EXPECT_EQ(controller->phase(), Phase::choosing);
    stream->completeStop();
    ASSERT_TRUE(finish(stopped));
    EXPECT_EQ(controller->phase(), Phase::choosing);
    chooser->choose(1);
    ASSERT_TRUE(finish(chosen));
    EXPECT_EQ(chosen->errorText(), "");
    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_EQ(controller->selectedDisplayID(), unnamed.displayID);
}

TEST_F(CaptureControllerTest, StreamFailureBeforeTheStartHookReturnsIsReportedOnceAfterIt) {
    ASSERT_TRUE(finish(choose()));
    // A value the hook cannot produce by itself, so the check for 0 also fails if the hook never
    // ran.
    std::size_t failuresSeenInHook = 99;
    auto outcome = start([&]() -> asio::awaitable<void> {
        platform->lastStream()->fail(make_error_code(StreamError::displayDisconnected));
        platform->lastStream()->fail(make_error_code(StreamError::connectionLost));
        // Gives the loop 50 ms while the hook is still suspended, so a failure reported too early
        // would arrive in time to be counted.
        asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
        co_await pause.async_wait(asio::use_awaitable);
        failuresSeenInHook = failures.size();
    });
    ASSERT_TRUE(finish(outcome));
    // The start itself succeeds; the stream's error travels through onFailure alone, so the caller
    // does not get it twice.
    EXPECT_EQ(outcome->errorText(), "");
    EXPECT_EQ(failuresSeenInHook, 0u);
    ASSERT_TRUE(loop.runUntil([&] { return !failures.empty() && platform->lastStream()->destroyed; }));
    // Extra time for a second, unwanted report to show up before the count is checked.
    loop.runFor(50ms);
    EXPECT_FALSE(controller->isCapturing());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(text(failures[0]), make_error_code(StreamError::connectionLost).message()) << "the latest stop wins";
    EXPECT_TRUE(platform->lastStream()->destroyed);
}

TEST_F(CaptureControllerTest, FailuresAfterTheStartReachOnFailureAndStopCapture) {
    struct Case {
        const char* name;
        std::function<void(FakeScreenStream&)> provoke;
        std::string message;
    };
    // Encoding a frame with odd sides fails, which provokes an encoder error without touching the
    // stream. It lives outside the cases because a lambda refers to it.
    FrameGenerator odd(33, 31);
    const std::vector<Case> cases = {
        {"stream stop", [](FakeScreenStream& s) { s.fail(make_error_code(StreamError::displayDisconnected)); },
         make_error_code(StreamError::displayDisconnected).message()},
        {"encoder error", [&](FakeScreenStream& s) { s.emit(sample(FrameStatus::started, odd.solid(red))); },
         "H.264 encoder unavailable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        // In the second round this works only if the failure before it brought the controller back
        // to idle.
        chooseAndStart();
        auto stream = platform->lastStream();
        c.provoke(*stream);
        // Waits for the report and the release together, so the test does not depend on which
        // comes first.
        ASSERT_TRUE(loop.runUntil([&] { return !failures.empty() && stream->destroyed; }));
        EXPECT_FALSE(controller->isCapturing());
        EXPECT_EQ(text(failures[0]), c.message);
        EXPECT_TRUE(stream->destroyed);
        EXPECT_EQ(failures.size(), 1u);
    }
}

TEST_F(CaptureControllerTest, TheOldStreamIsSilentAfterStop) {
    chooseAndStart();
    auto stream = platform->lastStream();
    auto output = stream->screenOutput;
    loop.await([this] { return controller->stop(); });
    EXPECT_TRUE(stream->destroyed);
    EXPECT_EQ(stream->stopCount, 1);
    // Three late events, each of which would have an effect on a live controller: a video unit, a
    // failure report and a restart without sound.
    stream->emit(sample(FrameStatus::started, generator.solid(red)));
    stream->fail(make_error_code(StreamError::connectionLost));
    stream->fail(make_error_code(StreamError::audioCaptureFailed));
    // About nine frame intervals of 33 ms, enough for a late frame to be encoded if anything still
    // took it.
    loop.runFor(300ms);
    EXPECT_TRUE(video.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(platform->streams().size(), 1u) << "no video-only restart after a stop";
}

TEST_F(CaptureControllerTest, SystemAudioStopRestartsVideoAloneOnceThenFails) {
    chooseAndStart();
    auto first = platform->lastStream();
    // The first encoder has to produce its key frame before the restart; a key frame from the
    // second stream then proves a new encoder and not just a first frame.
    first->emit(sample(FrameStatus::started, generator.solid(red)));
    ASSERT_TRUE(loop.runUntil([&] { return video.size() == 1; }));

    first->fail(make_error_code(StreamError::audioCaptureFailed));
    // The restart needs no call from the test: the controller replaces the stream by itself and
    // stays capturing.
    ASSERT_TRUE(loop.runUntil([&] { return platform->streams().size() == 2 && platform->lastStream()->running; }));
    auto second = platform->lastStream();
    EXPECT_TRUE(first->destroyed);
    EXPECT_EQ(first->stopCount, 1);
    EXPECT_FALSE(second->configuration.capturesAudio);
    EXPECT_EQ(second->filter.display, wide);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(audioFailures.empty()) << "system sound was not wanted";
    EXPECT_TRUE(controller->isCapturing());

    // Video goes on from a fresh encoder: the next frame is a key frame.
    second->emit(sample(FrameStatus::started, generator.solid(green)));
    ASSERT_TRUE(loop.runUntil([&] { return video.size() >= 2; }));
    EXPECT_EQ(wire::isKeyframe(video[1]), std::optional<bool>(true));
    // A new decoder that has not seen the first unit shows that this one can be decoded alone.
    test::H264Decoder decoder;
    auto picture = decoder.decode(video[1]);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(test::near(picture->average(32, 24, 4), green));

    // The restart is granted once per capture, so the same error now ends it.
    second->fail(make_error_code(StreamError::audioCaptureFailed));
    ASSERT_TRUE(loop.runUntil([&] { return !failures.empty() && !controller->isCapturing(); }));
    EXPECT_EQ(text(failures[0]), make_error_code(StreamError::audioCaptureFailed).message());
    // The text equals the platform's message, so the type has to be checked separately: a
    // CaptureError passes silently, and anything else is recorded as a failure.
    try {
        std::rethrow_exception(failures[0]);
    } catch (const CaptureError&) {
    } catch (...) {
        ADD_FAILURE() << "a second system-audio stop must end as a CaptureError";
    }
    // Still two streams: the second stop did not open a third.
    EXPECT_EQ(platform->streams().size(), 2u);
}

}  // namespace
}  // namespace vantorel
