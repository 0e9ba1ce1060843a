// The portal screen stream's own logic on fake layers: how the conversation's outcomes and
// the PipeWire stream's events become stream errors, the restore token's life, the cursor
// mode asked for, and the frames (fitted into the configured size, corrupt ones skipped).
#include "app/capture/controller/CaptureController.h"
#include "app/capture/screen/StreamError.h"
#include "app/capture/screen/portal/FakePortalLayers.h"
#include "app/capture/screen/portal/PortalScreenCapture.h"
#include "app/capture/screen/portal/PortalScreenStream.h"

#include "tests/capture/MainLoop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// Takes both of the stream's callbacks, the samples and the stop error. They may come from another
// thread than the test's, so the lists change only under the mutex, and a test that reads them
// while the stream may still report takes the same lock.
struct Recorder final : ScreenSampleOutput, StreamStopObserver {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ScreenSample> samples;
    std::vector<std::error_code> errors;

    void receiveScreenSample(const ScreenSample& sample) override {
        std::lock_guard lock(mutex);
        samples.push_back(sample);
        changed.notify_all();
    }
    void didStopWithError(std::error_code error) override {
        std::lock_guard lock(mutex);
        errors.push_back(error);
        changed.notify_all();
    }
    // The predicate is checked before the first sleep, so an error reported before this call is
    // found at once. False means that 2 s passed without one.
    bool waitForError() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 2s, [&] { return !errors.empty(); });
    }
};

// The defaults leave node and token out. A success without a node is therefore its own case: the
// portal agreed but named no stream, which the outcome table expects as portalFailed.
ScreenCastStarted answer(PortalResponse response, std::optional<std::uint32_t> node = std::nullopt,
                         std::optional<std::string> token = std::nullopt) {
    ScreenCastStarted started;
    started.response = response;
    started.node = node;
    started.restoreToken = std::move(token);
    return started;
}

// Sets only the box that frames are fitted into; the other settings keep their defaults.
StreamConfiguration fitting(int width, int height) {
    StreamConfiguration c;
    c.width = width;
    c.height = height;
    return c;
}

// Pixels of one colour, as PipeWire would hand them over (B, G, R, X).
struct SourceFrame {
    // The order matters: members are initialised as declared, and the size of bytes is computed
    // from stride.
    int width, height, stride;
    std::vector<std::uint8_t> bytes;
    SourceFrame(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r, int padding = 0)
        : width(w), height(h), stride(w * 4 + padding), bytes(static_cast<std::size_t>(stride) * h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows are stepped by stride, not by width * 4, so padding bytes stay zero. With
                // width 1280 and padding 64 a row takes 5184 bytes, of which 5120 are pixels.
                std::uint8_t* p = &bytes[static_cast<std::size_t>(y) * stride + x * 4];
                p[0] = b, p[1] = g, p[2] = r, p[3] = 0xff;
            }
    }
    // The view borrows bytes, so the SourceFrame must outlive its use. A temporary is enough for a
    // view passed straight to a call, as it lives until the end of that statement.
    VideoFrameView view(bool corrupted = false) const {
        return {bytes.data(), width, height, stride, bytes.size(), corrupted};
    }
};

// Every test scripts the fake, starts a stream on it, then checks what the fake and the recorder
// noted. Tests that run several cases replace the fake for each, so counters and selections begin
// afresh.
class PortalScreenStreamTest : public testing::Test {
protected:
    // Starts a new stream and blocks until its start callback, whose error it returns. The layers
    // are taken from the fake here, so a test must script the fake before this call. No callback
    // within 5 s gives timed_out, which no test expects.
    std::error_code start(StreamConfiguration configuration = fitting(1920, 1080)) {
        stream = std::make_unique<PortalScreenStream>(fake->layers(), tokenStore(), configuration, recorder);
        // The result is an error code, so false means the output was accepted. It is added before
        // the start, so that it is in place when the first frame comes.
        EXPECT_FALSE(stream->addScreenOutput(recorder));
        std::promise<std::error_code> started;
        stream->startCapture([&](std::error_code error) { started.set_value(error); });
        auto future = started.get_future();
        if (future.wait_for(5s) != std::future_status::ready) return std::make_error_code(std::errc::timed_out);
        return future.get();
    }
    void TearDown() override {
        // Also runs after a failed ASSERT has left a test early. The stop comes while token and
        // saves still exist: they are declared after stream, so they are destroyed before it, and
        // the store's callbacks use them.
        if (stream) stream->stopCapture([](std::error_code) {});
    }
    RestoreTokenStore tokenStore() {
        RestoreTokenStore store;
        store.load = [this] { return token; };
        // Saving an empty optional clears the token, and that counts as a save too.
        store.save = [this](const std::optional<std::string>& t) {
            token = t;
            ++saves;
        };
        return store;
    }

    std::shared_ptr<FakePortalLayers> fake = std::make_shared<FakePortalLayers>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<PortalScreenStream> stream;
    std::optional<std::string> token;  // touched only on the portal thread while it runs
    int saves = 0;
};

// Each row scripts one point where the conversation can fail and names the error that start() must
// return. The same refusal has two results: with the PipeWire daemon running it is portalFailed,
// without it pipewireUnavailable, as the missing daemon is the cause to report.
TEST_F(PortalScreenStreamTest, ConversationOutcomesBecomeTheirStreamErrors) {
    struct Case {
        const char* name;
        std::function<void(FakePortalLayers&)> script;
        std::error_code expected;
    };
    const Case cases[] = {
        {"dialog cancelled", [](FakePortalLayers& f) { f.startAnswers = {answer(PortalResponse::cancelled)}; },
         StreamError::userCancelled},
        {"session refused", [](FakePortalLayers& f) { f.createResponse = PortalResponse::failed; },
         StreamError::portalFailed},
        {"start failed, PipeWire runs", [](FakePortalLayers& f) { f.startAnswers = {answer(PortalResponse::failed)}; },
         StreamError::portalFailed},
        {"start failed, no PipeWire",
         [](FakePortalLayers& f) {
             f.startAnswers = {answer(PortalResponse::failed)};
             f.daemonRuns = false;
         },
         StreamError::pipewireUnavailable},
        {"no portal", [](FakePortalLayers& f) { f.connectError = StreamError::portalUnavailable; },
         StreamError::portalUnavailable},
        {"no portal backend, no PipeWire",
         [](FakePortalLayers& f) {
             f.connectError = StreamError::portalUnavailable;
             // The connect error says portalUnavailable, yet the absent daemon takes precedence in
             // the expected result.
             f.daemonRuns = false;
         },
         StreamError::pipewireUnavailable},
        {"started without a stream", [](FakePortalLayers& f) { f.startAnswers = {answer(PortalResponse::success)}; },
         StreamError::portalFailed},
        {"remote refused", [](FakePortalLayers& f) { f.remoteFails = true; }, StreamError::portalFailed},
        {"PipeWire refuses the connection",
         [](FakePortalLayers& f) { f.videoStartError = StreamError::pipewireUnavailable; },
         StreamError::pipewireUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = std::make_shared<FakePortalLayers>();
        c.script(*fake);
        EXPECT_EQ(start(), c.expected);
        // Ending the stream first makes the session counts final. A refused creation opened no
        // session, so there the count of closed ones must be 0.
        stream.reset();
        // Whatever session was opened is closed again.
        EXPECT_EQ(fake->sessionsClosed, fake->createResponse == PortalResponse::success ? fake->sessionsCreated : 0);
    }
    EXPECT_TRUE(isUserCancellation(StreamError::userCancelled));
    EXPECT_FALSE(isUserCancellation(StreamError::portalFailed));
}

TEST_F(PortalScreenStreamTest, AsksForOneMonitorWithTheCursorAsThePortalOffersIt) {
    struct Case {
        std::uint32_t modes;
        bool showsCursor;
        std::uint32_t expected;
    };
    // The cursor is embedded when it is wanted and offered, even if metadata is offered too. It is
    // hidden when not wanted or when hidden is the only mode. A mode mask of 0 tells nothing about
    // support, and embedded is still asked for.
    const Case cases[] = {
        {cursorHidden | cursorEmbedded, true, cursorEmbedded},
        {cursorHidden | cursorEmbedded | cursorMetadata, true, cursorEmbedded},
        {cursorHidden | cursorEmbedded, false, cursorHidden},
        {cursorHidden, true, cursorHidden},
        {0, true, cursorEmbedded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "modes " << c.modes << " cursor " << c.showsCursor);
        fake = std::make_shared<FakePortalLayers>();
        fake->cursorModes = c.modes;
        StreamConfiguration configuration = fitting(1920, 1080);
        configuration.showsCursor = c.showsCursor;
        ASSERT_EQ(start(configuration), std::error_code{});
        // The stream is gone before the fake's records are read, as they are read here without its
        // mutex.
        stream.reset();
        ASSERT_EQ(fake->selections.size(), 1u);
        EXPECT_EQ(fake->selections[0].cursorMode, c.expected);
        // No answer is scripted in this test, so 42 is the node of the fake's own default answer.
        EXPECT_EQ(fake->connectedNode, 42u);
    }
}

TEST_F(PortalScreenStreamTest, TheRestoreTokenIsSentReplacedAndForgottenWhenRefused) {
    // Version 4: the choice is remembered, the stored token sent and replaced by the new one.
    token = "stored";
    ASSERT_EQ(start(), std::error_code{});
    stream.reset();
    ASSERT_EQ(fake->selections.size(), 1u);
    EXPECT_TRUE(fake->selections[0].persist);
    EXPECT_EQ(fake->selections[0].restoreToken, "stored");
    EXPECT_EQ(token, "token-1");

    // Refused: forgotten, and the person is asked afresh in a new session.
    fake = std::make_shared<FakePortalLayers>();
    // The answers are used in order: the first refuses the session that sent the stale token, the
    // second accepts the one without it.
    fake->startAnswers = {answer(PortalResponse::failed), answer(PortalResponse::success, 7u, "token-2")};
    token = "stale";
    saves = 0;
    ASSERT_EQ(start(), std::error_code{});
    stream.reset();
    ASSERT_EQ(fake->selections.size(), 2u);
    EXPECT_EQ(fake->selections[0].restoreToken, "stale");
    EXPECT_EQ(fake->selections[1].restoreToken, std::nullopt);
    EXPECT_EQ(fake->sessionsCreated, 2);
    EXPECT_EQ(fake->sessionsClosed, 2);
    EXPECT_EQ(token, "token-2");
    // One save forgets the stale token, the other stores token-2.
    EXPECT_EQ(saves, 2);

    // No new token: nothing is kept for the next session.
    fake = std::make_shared<FakePortalLayers>();
    // A success with a node but without a token: the start works, and the token sent with it must
    // still be dropped.
    fake->startAnswers = {answer(PortalResponse::success, 7u)};
    token = "used";
    ASSERT_EQ(start(), std::error_code{});
    stream.reset();
    EXPECT_EQ(token, std::nullopt);

    // Before version 4 there are no tokens at all.
    fake = std::make_shared<FakePortalLayers>();
    fake->version = 3;
    token = "kept";
    saves = 0;
    ASSERT_EQ(start(), std::error_code{});
    stream.reset();
    EXPECT_FALSE(fake->selections[0].persist);
    EXPECT_EQ(fake->selections[0].restoreToken, std::nullopt);
    // The stored token is neither sent nor overwritten, so a portal without token support leaves
    // it as it was.
    EXPECT_EQ(saves, 0);
}

TEST_F(PortalScreenStreamTest, FramesAreFittedIntoTheConfiguredSizeAndCorruptOnesSkipped) {
    ASSERT_EQ(start(fitting(640, 360)), std::error_code{});
    ASSERT_TRUE(fake->waitForVideo());
    // Twice the box on each side, with 64 bytes of padding per row, so the stream has to scale and
    // to respect the stride.
    const SourceFrame wide(1280, 720, 10, 20, 200, 64);
    fake->sendFrame(wide.view(true));  // corrupt: nothing
    fake->sendFrame(wide.view());
    const SourceFrame small(320, 240, 200, 20, 10);
    fake->sendFrame(small.view());
    // 720 rows of 5120 bytes need 3686400 bytes, but the view claims 1000. Such a frame must be
    // dropped before its rows are read.
    fake->sendFrame({wide.bytes.data(), 1280, 720, 5120, 1000, false});  // shorter than its rows
    std::lock_guard lock(recorder->mutex);
    // Four frames were sent and two may arrive. Nothing waits here, so the fake has to deliver a
    // frame before sendFrame returns.
    ASSERT_EQ(recorder->samples.size(), 2u);
    const ScreenSample& first = recorder->samples[0];
    // The first delivered frame is marked started and the next one complete; the corrupt frame
    // sent before them does not use up the started mark.
    EXPECT_EQ(first.status, FrameStatus::started);
    ASSERT_TRUE(first.frame);
    EXPECT_EQ(first.frame->width(), 640);
    EXPECT_EQ(first.frame->height(), 360);
    // Row 180, column 320 is the middle of 640x360, at 4 bytes a pixel. The row step is the output
    // frame's own stride, which need not be the source's.
    const std::uint8_t* centre = first.frame->data() + 180 * first.frame->stride() + 320 * 4;
    // The three values differ, so a swap of blue and red would show.
    EXPECT_EQ(centre[0], 10);
    EXPECT_EQ(centre[1], 20);
    EXPECT_EQ(centre[2], 200);
    // Never enlarged.
    const ScreenSample& second = recorder->samples[1];
    EXPECT_EQ(second.status, FrameStatus::complete);
    EXPECT_EQ(second.frame->width(), 320);
    EXPECT_EQ(second.frame->height(), 240);
    EXPECT_EQ(second.frame->data()[0], 200);
}

TEST_F(PortalScreenStreamTest, FrameSizeFitsKeepsTheAspectAndEvenSides) {
    struct Case {
        int width, height, boxWidth, boxHeight, expectedWidth, expectedHeight;
    };
    // 2560x1600 is limited by height: 1080 / 1600 = 0.675, and 2560 * 0.675 = 1728. A source
    // smaller than the box keeps its size, except that odd sides go down to even ones (1001x701 to
    // 1000x700) and no side goes below 2.
    const Case cases[] = {
        {640, 480, 1920, 1080, 640, 480},   {3840, 2160, 1920, 1080, 1920, 1080}, {2560, 1600, 1920, 1080, 1728, 1080},
        {1366, 768, 1920, 1080, 1366, 768}, {1001, 701, 1920, 1080, 1000, 700},   {1, 1, 1920, 1080, 2, 2},
    };
    for (const Case& c : cases) {
        const auto [w, h] = PortalScreenStream::frameSize(c.width, c.height, fitting(c.boxWidth, c.boxHeight));
        EXPECT_EQ(w, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.expectedHeight) << c.width << "x" << c.height;
    }
}

TEST_F(PortalScreenStreamTest, TheSourceGoingAwayStopsTheStreamOnceWithItsError) {
    struct Case {
        const char* name;
        std::function<void(FakePortalLayers&)> event;
        std::error_code expected;
    };
    // A pause counts as a lost display only once the stream has been streaming, hence the two
    // states in the first row.
    const Case cases[] = {
        {"paused after streaming",
         [](FakePortalLayers& f) {
             f.sendState(PipeWireState::streaming);
             f.sendState(PipeWireState::paused);
         },
         StreamError::displayDisconnected},
        {"node removed", [](FakePortalLayers& f) { f.removeNode(); }, StreamError::displayDisconnected},
        {"session closed", [](FakePortalLayers& f) { f.closeSession(); }, StreamError::portalClosed},
        {"stream error", [](FakePortalLayers& f) { f.sendState(PipeWireState::error); }, StreamError::pipewireLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = std::make_shared<FakePortalLayers>();
        // A fresh recorder as well, since the errors of the case before would satisfy waitForError
        // at once.
        recorder = std::make_shared<Recorder>();
        ASSERT_EQ(start(), std::error_code{});
        ASSERT_TRUE(fake->waitForVideo());
        // Paused before the first frames is how every stream begins: no error.
        fake->sendState(PipeWireState::paused);
        c.event(*fake);
        // A second sign of loss after the first: it must add no error and must not replace the
        // first one's code.
        fake->removeNode();
        ASSERT_TRUE(recorder->waitForError());
        // A frame that comes after the end must not reach the output; the empty samples below
        // check this.
        fake->sendFrame(SourceFrame(64, 64, 1, 2, 3).view());
        std::lock_guard lock(recorder->mutex);
        ASSERT_EQ(recorder->errors.size(), 1u);
        EXPECT_EQ(recorder->errors[0], c.expected);
        EXPECT_TRUE(recorder->samples.empty());
    }
}

TEST_F(PortalScreenStreamTest, StoppingWhileTheDialogIsOpenEndsAtOnceWithoutReports) {
    // Keeps the portal's Start unanswered, like a dialog nobody has closed.
    fake->holdStart = true;
    // Built by hand because start() would block on a callback that cannot come while the dialog is
    // held.
    stream = std::make_unique<PortalScreenStream>(fake->layers(), tokenStore(), fitting(1920, 1080), recorder);
    std::promise<std::error_code> started;
    stream->startCapture([&](std::error_code error) { started.set_value(error); });
    // Wait until the portal thread is in the open dialog (Start follows SelectSources).
    const auto reached = std::chrono::steady_clock::now() + 2s;
    // Polls with the fake's mutex held only for each look, so the portal thread can add its
    // selection in between. After 2 s the test goes on regardless.
    while (std::chrono::steady_clock::now() < reached) {
        std::lock_guard lock(fake->mutex);
        if (!fake->selections.empty()) break;
    }
    const auto before = std::chrono::steady_clock::now();
    // Begins as an error, so the check for success below also proves that the callback ran before
    // stopCapture returned.
    std::error_code stopped{StreamError::notRunning};
    stream->stopCapture([&](std::error_code error) { stopped = error; });
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(stopped, std::error_code{});
    auto future = started.get_future();
    // Waiting 0 s demands that the start's callback has already run by the time the stop returns:
    // a cancelled start is still answered.
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    // A stop by the program gives operation_canceled, not the userCancelled of a declined dialog,
    // and the observer hears nothing.
    EXPECT_EQ(future.get(), std::errc::operation_canceled);
    EXPECT_TRUE(recorder->errors.empty());
    EXPECT_EQ(fake->connectedNode, 0u);  // never got as far as PipeWire
    // Checked before the stream is destroyed, so the stop itself must have closed the session.
    EXPECT_EQ(fake->sessionsClosed, 1);
    stream.reset();
}

// The cancel as the portal layer reports it, through the controller (the same on the real
// portal, with a declining chooser: PortalCaptureTest).
TEST(PortalCaptureControllerTest, ADialogCancelEndsTheStartAsTheUsersCancel) {
    auto fake = std::make_shared<FakePortalLayers>();
    fake->startAnswers = {answer(PortalResponse::cancelled)};
    test::MainLoop loop;
    auto controller =
        CaptureController::create(loop.executor(), std::make_shared<PortalScreenCapture>(fake->layers()), nullptr);
    std::vector<std::exception_ptr> failures;
    controller->onFailure = [&](std::exception_ptr error) { failures.push_back(error); };
    // Choosing succeeds although the scripted answer is a cancel: the choice only yields the fixed
    // display ID, and the dialog's answer comes out of start().
    ASSERT_EQ(loop.await([&] { return controller->chooseDisplay(nullptr); })->errorText(), "");
    EXPECT_EQ(controller->selectedDisplayID(), PortalScreenCapture::chosenDisplayID);
    auto outcome = loop.await([&] { return controller->start(nullptr); });
    // Must stop the test when there is no error, as rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(outcome->error);
    try {
        std::rethrow_exception(outcome->error);
    } catch (const std::system_error& e) {
        EXPECT_TRUE(isUserCancellation(e.code()));
    }
    EXPECT_FALSE(controller->isCapturing());
    // The cancel is handed back through the outcome alone, so onFailure must not report it a
    // second time.
    EXPECT_TRUE(failures.empty());
}

}  // namespace
}  // namespace vantorel
