// A session's life through the model against the loopback session server: creation, the
// invite revealed once the screen stream runs, video reaching the server, reconnection with a
// new capture attempt, the ways a session ends, refusals, display choice and capture failures,
// snapshots, and copying the invite.

#include "tests/model/ModelFixture.h"

#include "app/capture/screen/StreamError.h"
#include "app/model/CaptureRefusal.h"
#include "core/models/CoreError.h"

namespace vantorel::test {
namespace {

namespace json = boost::json;

using SessionTest = ModelFixture;

// Compared whole with model->error(), once alone and once after an earlier error and a single
// space, so a change to the model's wording has to be made here as well.
constexpr const char* unconfirmedText =
    "Sharing has stopped on this computer, but the server has not confirmed the session ended. The old invite "
    "may remain valid until the session expires.";
// Expected together with needsScreenRecordingPermission() when the stream's start ends in
// CaptureRefusal::userDeclined; the other start failures leave that flag unset.
constexpr const char* permissionText =
    "Screen sharing permission is required. Allow Vantorel to share your screen when your desktop asks, or in "
    "your desktop's privacy settings. Then start sharing again.";

/// True when `expected` appears in `seen` in this order (other values may lie between).
bool inOrder(const std::vector<std::string>& seen, const std::vector<std::string>& expected) {
    // One iterator moves forward through `seen` and each search starts where the last one ended.
    // With seen {"sharing", "connecting"} and expected {"sharing", "connecting", "sharing"}, the
    // first two match at 0 and 1, the third search starts at the end, and the result is false.
    auto at = seen.begin();
    for (const auto& value : expected) {
        at = std::find(at, seen.end(), value);
        if (at == seen.end()) {
            return false;
        }
        // Steps past the match, so a value listed twice in `expected` has to occur twice in
        // `seen`. Without it both would match the same element.
        ++at;
    }
    // An empty `expected` also ends here, whatever was seen.
    return true;
}

std::size_t countOf(const std::vector<json::object>& messages, const std::function<bool(const json::object&)>& test) {
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), test));
}

// Holds the screen stream's start open to look at the time between a connected session and a
// shared screen, then completes it by hand and checks what that alone changes.
TEST_F(SessionTest, CreateRevealsTheInviteOnlyOnceTheScreenStreamRuns) {
    signIn();
    // Set before create(), so the stream made by this start is already held when the model starts
    // it.
    platform->prepareStream = [](FakeScreenStream& stream) { stream.holdStart = true; };
    act([&] { model->create(); });
    EXPECT_TRUE(model->active());
    EXPECT_EQ(model->status(), "Starting sharing\u2026");
    EXPECT_FALSE(model->showsWelcome());

    // The stream appears only some turns after create(), so the pointer is checked before it is
    // used.
    ASSERT_TRUE(runUntil([&] { return platform->lastStream() && platform->lastStream()->startPending(); }));
    EXPECT_TRUE(model->connected());
    EXPECT_EQ(model->status(), "Starting screen capture\u2026");
    // The link is already complete here, built from the session's room and helper token, while
    // invite() stays empty until the stream runs. Both hold the same value afterwards.
    EXPECT_EQ(model->pendingInvite(), session->url() + "/assist#room=ROOM_1&token=HELPER_TOKEN");
    EXPECT_FALSE(model->invite()) << "nobody may join before the screen is shared";
    EXPECT_FALSE(model->sharing());
    EXPECT_EQ(model->compactStatus(),
              (CompactStatus{"Starting screen capture\u2026", "Starting screen capture\u2026"}));
    const auto sessionRequests = session->server().requests();
    // An ASSERT, because index 1 is read next: the session request is the second one the server
    // got, and a shorter list must stop the test here.
    ASSERT_EQ(sessionRequests.size(), 2u);
    EXPECT_EQ(sessionRequests[1].target, "/api/sessions");
    EXPECT_EQ(sessionRequests[1].header("authorization"), "Bearer DEVICE-1");

    platform->lastStream()->completeStart();
    ASSERT_TRUE(runUntil([&] { return model->sharing(); }));
    EXPECT_EQ(model->status(), "Sharing");
    EXPECT_EQ(model->invite(), model->pendingInvite());
    EXPECT_EQ(model->compactStatus(), (CompactStatus{"Waiting", "Waiting for helper"}));

    // The server saw sharing announced, the attempt begun and reported, then the wish for sound.
    ASSERT_TRUE(runUntil([&] { return captureReports().size() >= 2; }));
    // The number is the capture attempt: alone it announces the attempt, and with a colon it
    // carries that attempt's outcome.
    EXPECT_EQ(captureReports(), (std::vector<std::string>{"1", "1:started"}));
    const auto first = states().front();
    EXPECT_EQ(first.at("sharing"), true);
    EXPECT_EQ(first.at("systemAudio"), false);
    EXPECT_EQ(first.at("microphone"), false);
    // Looks through all states received so far, not just the newest. The first one announced both
    // kinds of sound as off, so a later one has to turn them on.
    ASSERT_TRUE(runUntil([&] {
        return countOf(states(), [](const json::object& s) {
                   return s.at("systemAudio") == true && s.at("microphone") == true;
               }) > 0;
    })) << "Share audio is on by default";
}

TEST_F(SessionTest, VideoFramesReachTheServerWhileTheHelperWatches) {
    startSharing();
    helperJoins();
    ASSERT_TRUE(runUntil([&] { return model->helperConnected() == true; }));
    EXPECT_EQ(model->compactStatus(), (CompactStatus{"Connected", "Helper connected"}));
    auto video = session->socket("video");
    ASSERT_TRUE(video);
    // Scans everything received again at each call, skips text frames and returns a copy, so the
    // frame stays usable after the list it came from has grown or gone.
    auto firstBinary = [&]() -> std::optional<ReceivedFrame> {
        for (const auto& frame : video->received()) {
            if (frame.binary) {
                return frame;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(runUntil(
        [&] {
            // Feeds one more frame at each poll, so a frame that produces no output yet does not
            // leave the wait without further input.
            emitFrame();
            return firstBinary().has_value();
        },
        15s));
    const ReceivedFrame frame = *firstBinary();
    // Four bytes of start code and at least one byte of content after them.
    ASSERT_GE(frame.data.size(), 5u);
    // The explicit length is needed: built from the literal alone, the string would end at its
    // first zero byte and be empty.
    EXPECT_EQ(frame.data.substr(0, 4), std::string("\0\0\0\1", 4)) << "an Annex B access unit";
}

// Control channels are numbered from 0 in the order they connect, so control(0) is the one dropped
// here and control(1) the one that replaces it.
TEST_F(SessionTest, AControlChannelDropStopsCaptureAndTheReconnectStartsANewAttempt) {
    startSharing();
    ASSERT_TRUE(runUntil([&] { return captureReports().size() >= 2; }));
    const auto invite = model->invite();
    std::vector<std::string> statuses;
    // Declared after `statuses`, hence destroyed before it, while the vector the callback writes
    // to still exists.
    auto subscription = model->observe([&](const ModelChanges& changes) {
        if (changes.contains(ModelField::status)) {
            statuses.push_back(model->status());
        }
    });

    control(0)->drop();
    // control(1) is tested first, so nothing is asked of the second channel before it exists.
    // sharing() alone could still be true from before the drop.
    ASSERT_TRUE(runUntil([&] { return control(1) && model->sharing() && captureReports(1).size() >= 2; }))
        << model->status();
    // Observers see the statuses that lasted a turn; the last one is read directly.
    EXPECT_TRUE(inOrder(statuses, {"Connection lost. Reconnecting", "Starting screen capture\u2026"}))
        << testing::PrintToString(statuses);
    EXPECT_EQ(model->status(), "Sharing");
    // Attempt numbers go on across channels of one session: the first channel carried attempt 1,
    // so the new one begins with 2 and not with 1 again.
    EXPECT_EQ(captureReports(1), (std::vector<std::string>{"2", "2:started"}))
        << "reports before the drop: " << testing::PrintToString(captureReports(0));
    ASSERT_EQ(platform->streams().size(), 2u) << "capture restarted on a new stream";
    EXPECT_GE(platform->streams()[0]->stopCount, 1);
    EXPECT_EQ(model->invite(), invite) << "the invite stays while the session lives";
    EXPECT_TRUE(model->active());
}

// The session's one phase, as observers see it: each published change is one sample.
TEST_F(SessionTest, TheSessionPhaseFollowsChoiceConnectionCaptureLossFailureAndEnd) {
    using Phase = AppModel::SessionPhase;
    // Must list each phase the model can show, since names.at() throws for one that is not there.
    const std::map<Phase, std::string> names = {
        {Phase::idle, "idle"},         {Phase::choosing, "choosing"}, {Phase::connecting, "connecting"},
        {Phase::capturing, "capturing"}, {Phase::sharing, "sharing"}, {Phase::paused, "paused"},
        {Phase::ending, "ending"}};
    std::vector<std::string> phases;
    auto subscription = model->observe([&](const ModelChanges&) {
        const std::string name = names.at(model->sessionPhase());
        // The callback runs for changes to other fields too, so a phase equal to the last one
        // recorded is skipped and the list holds transitions only.
        if (phases.empty() || phases.back() != name) {
            phases.push_back(name);
        }
    });
    signIn();
    // Two displays make the chooser appear, which is what brings the choosing phase into this run.
    platform->content.displays = {{1, 800, 600, "ONE"}, {2, 800, 600, "TWO"}};
    act([&] { model->create(); });
    ASSERT_TRUE(runUntil([&] { return chooser->showing(); }));
    EXPECT_FALSE(model->wantsCapture());
    chooser->choose(0);
    ASSERT_TRUE(runUntil([&] { return model->sharing() && model->invite(); }));
    EXPECT_TRUE(model->wantsCapture());

    control(0)->drop();
    ASSERT_TRUE(runUntil([&] { return control(1) && model->sharing() && captureReports(1).size() >= 2; }));
    // The failure stops capture but not the session, so the phase becomes paused and ending is
    // still a separate step that leads to idle.
    platform->lastStream()->fail(make_error_code(StreamError::displayDisconnected));
    ASSERT_TRUE(runUntil([&] { return model->status() == "Sharing stopped" && !capture->isCapturing(); }));
    EXPECT_EQ(model->sessionPhase(), Phase::paused);
    EXPECT_FALSE(model->wantsCapture());
    ASSERT_TRUE(await(model->end()));
    EXPECT_EQ(model->sessionPhase(), Phase::idle);
    EXPECT_FALSE(model->active());
    // Observers hear of the last change in a later turn of the loop.
    runUntil([&] { return !phases.empty() && phases.back() == "idle"; });
    // The run from connecting to sharing is listed twice, once for the start and once for the
    // reconnection. As inOrder() needs a separate sample for each entry, a reconnection that
    // skipped a phase would fail here.
    EXPECT_TRUE(inOrder(phases, {"choosing", "connecting", "capturing", "sharing", "connecting", "capturing",
                                 "sharing", "paused", "ending", "idle"}))
        << testing::PrintToString(phases);
}

// The server's report that the helper's link is the limit sets linkLowered (the panel and the
// terminal say so); a new control channel, which may lead to a server without reports, clears
// it with the fixed rate, and so does the end of the session.
TEST_F(SessionTest, LinkReportsSayWhenQualityIsLoweredAndWhenItIsBack) {
    startSharing();
    helperJoins();
    EXPECT_FALSE(model->linkLowered());
    // The figures agree with each other: 41625 bytes delivered in 333 ms make 125000 bytes per
    // second. Beside that rate stand three waiting frames, 900 ms of queue age and two drops from
    // a full queue.
    const std::string congested =
        R"({"type":"linkReport","intervalMs":333,"deliveredBytes":41625,"deliveryRate":125000,"unsentBytes":0,)"
        R"("queuedFrames":3,"queueAgeMs":900,"dropped":{"queueFull":2,"keyFrameWait":0,"tooOld":0}})";
    latestControl()->sendText(congested);
    ASSERT_TRUE(runUntil([&] { return model->linkLowered(); }));
    control(0)->drop();
    // Asking for control(1) as well ties the cleared flag to the new channel and makes sure that
    // latestControl() below is no longer the dropped one.
    ASSERT_TRUE(runUntil([&] { return control(1) && !model->linkLowered(); }));
    // Sets the flag again, so that the end of the session has something to clear.
    latestControl()->sendText(congested);
    ASSERT_TRUE(runUntil([&] { return model->linkLowered(); }));
    ASSERT_TRUE(await(model->end()));
    EXPECT_FALSE(model->active());
    EXPECT_FALSE(model->linkLowered());
}

TEST_F(SessionTest, AControlChannelDropBeforeTheInviteShowedGivesTheSessionUp) {
    signIn();
    // With the start held, the invite cannot have been shown when the channel drops. That is the
    // difference from a drop while sharing, which reconnects and keeps the session.
    platform->prepareStream = [](FakeScreenStream& stream) { stream.holdStart = true; };
    act([&] { model->create(); });
    ASSERT_TRUE(runUntil([&] { return platform->lastStream() && platform->lastStream()->startPending(); }));
    control(0)->drop();
    ASSERT_TRUE(runUntil([&] { return !model->active(); }));
    EXPECT_EQ(model->status(), "Ready");
    // rfind() with position 0 can match only at the start, so this checks the beginning of the
    // text and lets the model add more after it.
    EXPECT_EQ(model->error().rfind("Connection lost before sharing could start.", 0), 0u) << model->error();
    EXPECT_FALSE(model->invite());
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_FALSE(model->connection());
}

TEST_F(SessionTest, SharingTheServerNeverConfirmsEndsTheUnseenSession) {
    signIn();
    session->setConfirmState(false);
    act([&] { model->create(); });
    // Allows 20 s because nothing arrives to end the wait: the model's own time limit for the
    // confirmation has to run out first.
    ASSERT_TRUE(runUntil([&] { return !model->active(); }, 20s));
    // The failed announcement's text stays: the reconnection that follows it keeps an error
    // already shown.
    EXPECT_EQ(model->error(), "The connection timed out.");
    EXPECT_EQ(model->status(), "Ready");
    EXPECT_TRUE(captureReports().empty()) << "no capture attempt without confirmed sharing";
    EXPECT_TRUE(platform->streams().empty());
    // The session did exist on the server, so giving it up still has to send one end.
    EXPECT_EQ(endsReceived(), 1u);
}

TEST_F(SessionTest, EndingConfirmedOrNotByTheServer) {
    signIn();
    struct Case {
        const char* name;
        bool serverConfirms;
        bool earlierError;
        std::string error;
    };
    // The text the model shows for the server's error code "marker". The third case expects it
    // kept in front of the unconfirmed notice, so ending must not overwrite an error already
    // shown.
    const std::string earlier = CoreError::protocolError("marker").errorDescription();
    const std::vector<Case> cases = {
        {"confirmed", true, false, ""},
        {"unconfirmed", false, false, unconfirmedText},
        {"unconfirmed after an error", false, true, earlier + " " + unconfirmedText},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        session->setAnswerEnd(c.serverConfirms);
        // The server counts ends over the whole test, so each case compares with the count taken
        // just before it.
        const std::size_t ends = endsReceived();
        act([&] { model->create(); });
        ASSERT_TRUE(runUntil([&] { return model->sharing(); }));
        if (c.earlierError) {
            // An error message from the server fills error() without ending the session, so end()
            // below still has a session to end.
            latestControl()->sendText(R"({"type":"error","code":"marker"})");
            ASSERT_TRUE(runUntil([&] { return !model->error().empty(); }));
            EXPECT_EQ(model->error(), earlier);
        }
        ASSERT_TRUE(await(model->end()));
        EXPECT_FALSE(model->active());
        EXPECT_FALSE(model->ending());
        EXPECT_EQ(model->status(), "Session ended");
        EXPECT_EQ(model->error(), c.error);
        EXPECT_FALSE(model->invite());
        EXPECT_FALSE(capture->isCapturing());
        EXPECT_EQ(endsReceived(), ends + 1);
        runFor(100ms);  // a late "ended" changes nothing
        EXPECT_EQ(model->status(), "Session ended");
    }
    // Compares the count of changes because the text could not tell: a second ending that ran its
    // course would finish on the same "Session ended".
    const auto before = model->changeCount(ModelField::status);
    ASSERT_TRUE(await(model->end()));
    EXPECT_EQ(model->changeCount(ModelField::status), before) << "ending while idle does nothing";
}

TEST_F(SessionTest, TheServerEndingTheSessionShowsSessionEnded) {
    startSharing();
    // The end comes from the server and end() is never called here; the model has to clear the
    // invite, the connection and capture by itself and reach the same status as a local end.
    latestControl()->sendText(R"({"type":"ended"})");
    ASSERT_TRUE(runUntil([&] { return !model->active(); }));
    EXPECT_EQ(model->status(), "Session ended");
    EXPECT_FALSE(model->invite());
    EXPECT_FALSE(model->connected());
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_TRUE(model->account()) << "still signed in";
}

TEST_F(SessionTest, ASessionRefusedForTheDeviceTokenSignsOut) {
    signIn();
    {
        // The reply is shared under this mutex. The inner block gives the lock back before
        // create() leads to a request that is answered from it.
        std::lock_guard lock(mutex);
        sessionReply.status = 401;
        sessionReply.body.clear();
    }
    act([&] { model->create(); });
    ASSERT_TRUE(runUntil([&] { return !model->active(); }));
    // A 401 for the session undoes the sign-in in all places: the account and device token in the
    // model, and the token stored for this server.
    EXPECT_FALSE(model->account());
    EXPECT_FALSE(model->deviceToken());
    EXPECT_EQ(model->accountMessage(), "Sign-in expired. Sign in again.");
    EXPECT_FALSE(tokens->read(session->url()));
    EXPECT_TRUE(model->showsWelcome());
    // Without an account create() turns back at once, so active() can be checked with no wait.
    act([&] { model->create(); });
    EXPECT_FALSE(model->active()) << "no session without an account";
}

TEST_F(SessionTest, ADisplayChoiceThatIsCancelledOrFailsEndsTheStart) {
    signIn();
    struct Case {
        const char* name;
        std::vector<DisplayInfo> displays;
        std::string error;
    };
    // Cancelling is the person's choice and leaves no error text, while an empty display list is a
    // failure and is named. Both return to "Ready".
    const std::vector<Case> cases = {
        {"cancelled in the dialog", {DisplayInfo{1, 800, 600, "LEFT"}, DisplayInfo{2, 800, 600, "RIGHT"}}, ""},
        {"no displays", {}, "Could not start sharing: No displays are available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform->content.displays = c.displays;
        act([&] { model->create(); });
        // Only a list with more than one display brings up the chooser; with none the start fails
        // without asking, and waiting for the chooser would time out.
        if (c.displays.size() > 1) {
            ASSERT_TRUE(runUntil([&] { return chooser->showing(); }));
            EXPECT_TRUE(model->choosingDisplay());
            chooser->cancel();
        }
        ASSERT_TRUE(runUntil([&] { return !model->active(); }));
        EXPECT_FALSE(model->choosingDisplay());
        EXPECT_EQ(model->status(), "Ready");
        EXPECT_EQ(model->error(), c.error);
        EXPECT_FALSE(model->needsScreenRecordingPermission());
    }
    // Checked after the loop and so for both cases: the display is settled before the server is
    // asked for a session.
    EXPECT_EQ(requestsFor("/api/sessions"), 0u) << "no session was created on the server";
}

TEST_F(SessionTest, CaptureStartFailuresAreShownReportedAndEndTheUnseenSession) {
    signIn();
    struct Case {
        const char* name;
        std::error_code startResult;
        std::string error;
        bool permission;
        std::string report;
    };
    // Three outcomes kept apart: a refusal asks for permission, a stop by the person shows no
    // error but is still reported, and a window system failure is named to the person and reported
    // under its own code.
    const std::vector<Case> cases = {
        {"declined", make_error_code(CaptureRefusal::userDeclined), permissionText, true, "1:permission_denied"},
        {"stopped by the person", make_error_code(CaptureRefusal::userStopped), "", false, "1:user_cancel"},
        {"window system failure", make_error_code(StreamError::grabFailed),
         "Sharing stopped: The X server did not hand out the screen image.", false, "1:capture_init_failure"},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        // The code is copied into the hook, which stays installed in the platform after this round
        // until the next one replaces it.
        platform->prepareStream = [code = c.startResult](FakeScreenStream& stream) { stream.startResult = code; };
        act([&] { model->create(); });
        ASSERT_TRUE(runUntil([&] { return !model->active(); }));
        EXPECT_EQ(model->error(), c.error);
        EXPECT_EQ(model->needsScreenRecordingPermission(), c.permission);
        EXPECT_EQ(model->status(), "Ready") << "the invite never showed, so the session was ended";
        EXPECT_FALSE(model->wantsCapture());
        // Each round creates a new session with its own control channel, so channel n belongs to
        // case n and its attempts start at 1 again. In the third case n is 2: channel 2 holds "1"
        // and "1:capture_init_failure", and three ends have been received.
        EXPECT_EQ(captureReports(n), (std::vector<std::string>{"1", c.report}));
        EXPECT_EQ(endsReceived(), n + 1);
    }
}

TEST_F(SessionTest, OpeningTheSharingSettingsHidesTheAppAndComesBackWhenRefused) {
    struct Case {
        const char* name;
        bool opens;
        std::string error;
        int shows;
    };
    // The app hides before the settings are opened, whatever comes of it. Only a refusal shows it
    // again, since its error text would otherwise stay out of sight.
    const std::vector<Case> cases = {
        {"opened", true, "", 0},
        {"refused", false,
         "Could not open the system settings. Open your desktop's privacy settings and allow Vantorel to share the "
         "screen.",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int hides = 0;
        int shows = 0;
        AppModel::Services changed = services();
        changed.openScreenRecordingSettings = [opens = c.opens] { return opens; };
        changed.hideApplication = [&] { ++hides; };
        changed.showApplication = [&] { ++shows; };
        remake(changed);
        act([&] { model->openScreenRecordingSettings(); });
        EXPECT_EQ(hides, 1);
        EXPECT_EQ(shows, c.shows);
        EXPECT_EQ(model->error(), c.error);
        // The model's services refer to `hides` and `shows`, which are locals of this round, so
        // the model has to go before they do.
        act([&] { model.reset(); });
    }
}

TEST_F(SessionTest, ACaptureFailureAfterSharingStopsCaptureAndPausesTheSession) {
    startSharing();
    // Waits for the start to be reported, so the failure that follows counts as one after sharing
    // began. A failure during the start would be reported and would end the session.
    ASSERT_TRUE(runUntil([&] { return captureReports().size() >= 2; }));
    platform->lastStream()->fail(make_error_code(StreamError::displayDisconnected));
    ASSERT_TRUE(runUntil([&] { return model->status() == "Sharing stopped" && !capture->isCapturing(); }));
    EXPECT_EQ(model->error(), "Sharing stopped: The captured display was disconnected.");
    EXPECT_FALSE(model->sharing());
    EXPECT_FALSE(model->wantsCapture()) << "capture does not restart by itself";
    EXPECT_TRUE(model->active());
    EXPECT_TRUE(model->invite()) << "the session goes on, paused";
    // The newest state counts here, since the earlier ones announced sharing as on.
    ASSERT_TRUE(runUntil([&] { return states().back().at("sharing") == false; })) << "the server was told";
    EXPECT_EQ(captureReports(), (std::vector<std::string>{"1", "1:started"})) << "no report after the start";
}

TEST_F(SessionTest, ReleasingTheModelDuringASessionReleasesItsConnection) {
    struct Case {
        const char* name;
        std::function<void()> reach;
    };
    // Each entry brings the model to a different point where work is still under way and could
    // keep the connection alive after the model is gone.
    const std::vector<Case> cases = {
        {"while sharing", [&] { startSharing(); }},
        {"while the display chooser shows",
         [&] {
             signIn();
             platform->content.displays = {{1, 800, 600, "ONE"}, {2, 800, 600, "TWO"}};
             act([&] { model->create(); });
             ASSERT_TRUE(runUntil([&] { return chooser->showing(); }));
         }},
        {"while the screen stream starts",
         [&] {
             signIn();
             platform->prepareStream = [](FakeScreenStream& stream) { stream.holdStart = true; };
             act([&] { model->create(); });
             ASSERT_TRUE(runUntil([&] { return platform->lastStream() && platform->lastStream()->startPending(); }));
         }},
    };
    // Saved before the cases run, because the chooser case replaces the list; the loop puts it
    // back so that each case starts from the same displays.
    const auto displays = platform->content.displays;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform->content.displays = displays;
        platform->prepareStream = nullptr;
        // A failed ASSERT inside one of these functions leaves only that function, not the loop;
        // the check on the connection below then stops a round that never got one.
        c.reach();
        // A weak pointer, so the test itself does not keep alive the object whose release it waits
        // for.
        std::weak_ptr<HostConnection> connection = model->connection();
        ASSERT_FALSE(connection.expired());
        act([&] { model.reset(); });
        EXPECT_TRUE(runUntil([&] { return connection.expired(); }, 5s)) << "the connection outlives its model";
        EXPECT_TRUE(runUntil([&] { return allSocketsClosed(*session); }, 5s));
        // In the last case the start is still held. It is completed after the model has gone, so
        // its completion must cope with that, and before capture is stopped.
        if (auto stream = platform->lastStream(); stream && stream->startPending()) {
            stream->completeStart();
        }
        ASSERT_TRUE(await(capture->stop()));
        // The next round needs a model again; capture and the other services are carried over.
        model = AppModel::create(mainExecutor(), network.executor(), session->url(), services());
    }
}

TEST_F(SessionTest, SnapshotsDriveHelperPresenceCountdownAndTranscript) {
    startSharing();
    auto message = [](int n, const char* kind) {
        return json::object{{"id", "M-" + std::to_string(n)},
                            {"kind", kind},
                            {"text", "m" + std::to_string(n)},
                            {"sender", "helper"},
                            {"seq", n},
                            {"sentAt", 1000.0 * n}};
    };
    // The same fields as in a snapshot plus a type, as a single message arrives live. Equal
    // numbers give equal ids, which is what the model recognises a repeat by.
    auto event = [&](int n, const char* kind) {
        json::object m = message(n, kind);
        m["type"] = "message";
        return json::serialize(m);
    };
    session->updateSnapshot([&](json::object& s) {
        s["helperConnected"] = true;
        s["sessionCountdown"] = json::object{{"remainingMs", 61'000}, {"warningMs", 120'000}};
        s["messages"] = json::array{message(1, "text"), message(2, "code")};
    });
    session->sendSnapshot();
    ASSERT_TRUE(runUntil([&] { return model->countdown().has_value(); }));
    EXPECT_EQ(model->helperConnected(), true);
    EXPECT_EQ(model->countdown()->snapshot, (SessionCountdown{61'000, 120'000}));
    // Read at the countdown's own start, so no elapsed time is taken off: 61000 ms are 61 s, shown
    // as 1:01.
    EXPECT_EQ(model->countdown()->text(model->countdown()->start), "1:01");
    ASSERT_EQ(model->messages().size(), 2u);

    // M-2 is already in the transcript and M-3 is not, so two messages and two events give three
    // entries.
    latestControl()->sendText(event(2, "code"));
    latestControl()->sendText(event(3, "text"));
    ASSERT_TRUE(runUntil([&] { return model->messages().size() == 3u; }));
    EXPECT_EQ(model->messages().back().id, "M-3") << "a repeated message is not added twice";

    // 150 messages with twelve images among the newest: 100 kept, of them the newest 8 images.
    json::array many;
    // Numbers 139 to 150 become images, twelve in all, and the 138 before them are text.
    for (int n = 1; n <= 150; ++n) {
        many.push_back(message(n, n > 138 ? "image" : "text"));
    }
    session->updateSnapshot([&](json::object& s) {
        s["messages"] = many;
        s["sessionCountdown"] = json::object{{"remainingMs", 61'000}, {"warningMs", 0}};
    });
    session->sendSnapshot();
    ASSERT_TRUE(runUntil([&] { return !model->countdown(); })) << "a zero threshold clears the countdown";
    ASSERT_EQ(model->messages().size(), 100u);
    const auto images = std::count_if(model->messages().begin(), model->messages().end(),
                                      [](const ChatMessage& m) { return m.kind == MessageKind::image; });
    EXPECT_EQ(images, 8);
    EXPECT_EQ(model->messages().back().id, "M-150");
    // The image limit comes before the total: images 139 to 142 go and 143 to 150 stay, which
    // leaves room for 92 texts, 47 to 138. Cutting to 100 first would start at M-51 and leave only
    // 96 once the four images went.
    EXPECT_EQ(model->messages().front().id, "M-47");
}

TEST_F(SessionTest, CopyingTheInviteShowsFeedbackUntilAfterTheLastCopy) {
    AppModel::Services changed = services();
    changed.copyFeedbackDuration = 600ms;
    remake(changed);
    act([&] { model->copyInvite(); });
    EXPECT_TRUE(clipboard.empty()) << "no invite, nothing to copy";
    startSharing();

    act([&] { model->copyInvite(); });
    ASSERT_EQ(clipboard, std::vector<std::string>{*model->invite()});
    EXPECT_TRUE(model->inviteCopied());
    // Half the feedback time, so the second copy falls inside the first one's. Were the first
    // timer still running, it would end the feedback about 300 ms after the second copy and fail
    // the 600 ms check below.
    runFor(300ms);
    EXPECT_TRUE(model->inviteCopied());
    // Taken before the copy: its timer starts inside act(), and the feedback ends 600 ms after that.
    const auto second = std::chrono::steady_clock::now();
    act([&] { model->copyInvite(); });
    ASSERT_TRUE(runUntil([&] { return !model->inviteCopied(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - second, 600ms)
        << "the first copy's timer was cancelled; the feedback lasts from the second copy";
    // Two copies with an invite, two entries; the attempt before sharing added none.
    EXPECT_EQ(clipboard.size(), 2u);

    // From here the clipboard refuses, which must give an error and no sign of a copy.
    clipboardAccepts = false;
    act([&] { model->copyInvite(); });
    EXPECT_EQ(model->error(), "Could not copy the invite.");
    EXPECT_FALSE(model->inviteCopied());
}

}  // namespace
}  // namespace vantorel::test
