// Chat, sharing and media over real loopback sockets: pending limits and resends,
// acknowledgement by echo, refusals; sharing confirmation and channel opening; video
// admission, key-frame restarts, send watchdogs and recovery; audio admission, channel
// failure reports and the 900-character cut; capture-attempt telemetry.

#include "tests/connection/ConnectionFixture.h"

#include "core/models/RateController.h"
#include "core/wire/LinkReport.h"
#include "core/wire/Protocol.h"

#include <boost/asio/post.hpp>
#include <boost/json/serialize.hpp>

#include <future>
#include <thread>

namespace vantorel::test {
namespace {

namespace json = boost::json;

using MediaTest = ConnectionFixture;

/// A minimal key frame (SPS, PPS, IDR) followed by `tag` filler so frames differ.
Bytes keyFrame(std::uint8_t tag, std::size_t extra = 0) {
    // The tag is one byte, the last of these 19, and the filler after it is `extra` bytes of 0x11.
    // keyFrame(i, 1'500'000) is therefore 1,500,019 bytes long. No filler byte is zero, so the
    // filler can't form another start code.
    Bytes b{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88, tag};
    b.insert(b.end(), extra, 0x11);
    return b;
}
// A single non-IDR slice without parameter sets, so it can't be decoded without an earlier key
// frame. The admission tests below rely on that.
Bytes deltaFrame(std::uint8_t tag) { return Bytes{0, 0, 0, 1, 0x41, 0x9A, tag}; }
// The first byte names the source: the admission test treats 0 as system audio, 1 as the
// microphone and 2 as unknown. The tag only tells packets apart.
Bytes audioPacket(std::uint8_t source, std::uint8_t tag) { return Bytes{source, tag, 0}; }
// Received frames are held as strings, so expected bytes are converted before they are compared.
std::string asString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Adds sharing helpers to the connection fixture. connectWithHelper() comes first, then share();
// the frame and event readers are of use only after those.
class Sharing : public MediaTest {
protected:
    /// Connects with a helper present and subscribed to video.
    void connectWithHelper(ConnectionTimings timings = testTimings()) {
        // The snapshot has to change before connecting, so that the subscriber is already known
        // when sharing starts. Without one, submitted video is dropped.
        session->updateSnapshot([](json::object& o) {
            o["helperConnected"] = true;
            o["helperVideoGeneration"] = 1;
        });
        connect(timings);
        start();
        // A failed ASSERT here leaves only this helper, not the test that called it, so the test
        // body still runs on and reports further failures.
        ASSERT_TRUE(waitConnected());
    }
    AudioAvailability share(bool systemAudio, bool microphone, const std::string& revision = "REV1") {
        // The default revision matters to the audio tests: packets and failures carry a revision
        // too, and a stopped event reports it back.
        return run(connection->setSharing(systemAudio, microphone, revision));
    }
    /// Binary frames received on the n-th socket of a channel.
    std::vector<std::string> binaries(std::string_view channel, std::size_t n = 0) {
        // `n` counts from zero in order of opening, so 1 is the channel's second socket. A missing
        // socket gives an empty list, the same as one with no binary frames, which lets callers
        // poll. Text frames such as "auth" are left out.
        std::vector<std::string> result;
        if (auto socket = session->socket(channel, n)) {
            for (const auto& frame : socket->received()) {
                if (frame.binary) {
                    result.push_back(frame.data);
                }
            }
        }
        return result;
    }
    bool waitBinaries(std::string_view channel, std::size_t count, std::size_t n = 0) {
        // Waits for at least `count` frames, not exactly that many. Tests that care about extra
        // frames compare the whole list afterwards.
        return session->server().waitUntil([&] { return binaries(channel, n).size() >= count; });
    }
    /// The newest audioStopped event received so far.
    std::optional<HostEvent::AudioStopped> lastAudioStopped() {
        // This doesn't wait: it scans what has arrived and lets later events overwrite earlier
        // ones. Callers first wait for the event count, otherwise the result may be empty.
        std::optional<HostEvent::AudioStopped> last;
        for (const auto& e : events()) {
            if (auto stopped = e.get<HostEvent::AudioStopped>()) {
                last = *stopped;
            }
        }
        return last;
    }
    /// The last "state" message the server received on the control channel once it
    /// carries an "error" member (sending completes before the server has read it).
    json::object lastStateWithError() {
        auto control = session->socket("control");
        json::object last;
        session->server().waitUntil([&] {
            // Only the newest state counts, so an error in an older one is not found once a state
            // without it has followed. The message is copied within the same check that accepts
            // it.
            auto states = SessionTestServer::messages(*control, "state");
            if (states.empty() || !states.back().contains("error")) {
                return false;
            }
            last = states.back();
            return true;
        });
        // Still an empty object if the wait ran out, which is why callers assert that "error" is
        // present before reading members.
        return last;
    }
};

TEST_F(MediaTest, ThirtyTwoPendingMessagesAreTheLimit) {
    // Returning true tells the server that the hook has dealt with the message. No acknowledgement
    // goes back, so each message stays pending.
    session->setHook([](ServerSocket&, const json::object& m) { return m.at("type") == "message"; });
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    for (int i = 0; i < 32; ++i) {
        run(connection->sendMessage("m" + std::to_string(i), MessageKind::text));
    }
    EXPECT_EQ(failureOf(connection->sendMessage("one too many", MessageKind::text)),
              "Too many messages are awaiting confirmation. Wait for the connection to recover.");
    // Blank text would be refused for its content on an idle connection. Getting the limit error
    // here shows that the limit is checked before the content.
    EXPECT_EQ(failureOf(connection->sendMessage("   ", MessageKind::text)),
              "Too many messages are awaiting confirmation. Wait for the connection to recover.");
}

TEST_F(MediaTest, InvalidMessagesAreRefused) {
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    // Whitespace alone counts as empty, although the string has three characters.
    EXPECT_EQ(failureOf(connection->sendMessage(" \n ", MessageKind::text)),
              "Messages must not be empty or exceed 16,384 UTF-8 bytes.");
    // The text itself would be acceptable. The image kind is what gets refused, and it shares the
    // wording of the empty and oversized cases.
    EXPECT_EQ(failureOf(connection->sendMessage("picture", MessageKind::image)),
              "Messages must not be empty or exceed 16,384 UTF-8 bytes.");
}

TEST_F(MediaTest, AnEchoAcknowledgesThenReportsAndALaterAckEmitsNothing) {
    session->setHook([](ServerSocket& socket, const json::object& m) {
        if (m.at("type") != "message") {
            return false;
        }
        // The echo keeps the client's own id, which is how it is matched to the pending message,
        // and adds the members that the server supplies.
        json::object echo = m;
        echo["sender"] = "host";
        echo["seq"] = 1;
        echo["sentAt"] = 1.0;
        // The echo goes out before the explicit ack, so it is the echo that settles the message
        // and the ack finds nothing pending.
        socket.sendText(json::serialize(echo));
        socket.sendText(json::serialize(json::object{{"type", "ack"}, {"id", m.at("id")}}));
        return true;
    });
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    const std::string id = run(connection->sendMessage("hi", MessageKind::code));
    ASSERT_TRUE(waitForCount<HostEvent::Message>(1));
    // Give the second "ack" time to arrive.
    session->socket("control")->sendText(R"({"type":"error","code":"marker"})");
    // Frames on one socket arrive in order, so once the marker's failure is reported, everything
    // sent ahead of it has been handled. That makes the absence of a second ack meaningful.
    ASSERT_TRUE(waitForCount<HostEvent::Failure>(1));
    std::vector<std::string> chat;
    for (const auto& e : events()) {
        if (e.is<HostEvent::Ack>() || e.is<HostEvent::Message>()) {
            chat.push_back(e.describe());
        }
    }
    // The one echo yields both events, the ack first. A second "ack(...)" entry would mean that
    // the later frame had been reported as well.
    EXPECT_EQ(chat, (std::vector<std::string>{"ack(" + id + ")", "message(" + id + ")"}));
}

TEST_F(MediaTest, SnapshotHistoryIsReportedOncePerIdentifier) {
    const json::object chat{{"id", "H1"},         {"kind", "text"}, {"text", "hello"},
                            {"sender", "helper"}, {"seq", 1},       {"sentAt", 5.0}};
    session->updateSnapshot([&](json::object& o) { o["messages"] = json::array{chat}; });
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    // H1 reaches the client three times: in the first snapshot, in this one and as a live message.
    // Only the first may produce a Message event.
    session->sendSnapshot();
    session->socket("control")->sendText(json::serialize(json::object{{"type", "message"},
                                                                      {"id", "H1"},
                                                                      {"kind", "text"},
                                                                      {"text", "hello"},
                                                                      {"sender", "helper"},
                                                                      {"seq", 1},
                                                                      {"sentAt", 5.0}}));
    // One snapshot comes from connecting and the second from the explicit send above.
    ASSERT_TRUE(waitForCount<HostEvent::Snapshot>(2));
    session->socket("control")->sendText(R"({"type":"error","code":"marker"})");
    ASSERT_TRUE(waitForCount<HostEvent::Failure>(1));
    EXPECT_EQ(count<HostEvent::Message>(), 1u);
}

TEST_F(MediaTest, AChatRefusalDropsEveryPendingMessage) {
    std::atomic<int> messages = 0;
    session->setHook([&](ServerSocket& socket, const json::object& m) {
        // The counter is raised only for chat messages, because the type is tested first. The
        // refusal goes out on the second one and carries no id, so the client can't tell which
        // message it concerns and gives up both.
        if (m.at("type") == "message" && ++messages == 2) {
            socket.sendText(R"({"type":"error","code":"message_limit"})");
        }
        return m.at("type") == "message";
    });
    auto timings = testTimings();
    // Answered pings trigger resends, so a short heartbeat gives a wrongly kept message several
    // chances to show up within the test.
    timings.heartbeatInterval = 200ms;
    connect(timings);
    start();
    ASSERT_TRUE(waitConnected());
    run(connection->sendMessage("one", MessageKind::text));
    run(connection->sendMessage("two", MessageKind::text));
    ASSERT_TRUE(waitForCount<HostEvent::Failure>(1));
    EXPECT_EQ(events().back().describe(), "failure(The server rejected the request: message_limit)");
    // Several heartbeats later nothing was resent.
    auto control = session->socket("control");
    ASSERT_TRUE(session->server().waitUntil([&] { return control->pingsReceived() >= 3; }));
    // Exactly the two original sends. Had either message stayed pending, the pings counted above
    // would have raised the number.
    EXPECT_EQ(SessionTestServer::messages(*control, "message").size(), 2u);
}

TEST_F(MediaTest, AnsweredPingsResendPendingMessagesInOrder) {
    session->setHook([](ServerSocket&, const json::object& m) { return m.at("type") == "message"; });
    auto timings = testTimings();
    timings.heartbeatInterval = 200ms;
    connect(timings);
    start();
    ASSERT_TRUE(waitConnected());
    std::vector<std::string> ids;
    for (const char* text : {"a", "b", "c"}) {
        ids.push_back(run(connection->sendMessage(text, MessageKind::text)));
    }
    auto control = session->socket("control");
    // Nine messages are the three original sends plus two full rounds of resends, since the hook
    // never acknowledges any of them.
    ASSERT_TRUE(
        session->server().waitUntil([&] { return SessionTestServer::messages(*control, "message").size() >= 9; }));
    auto sent = SessionTestServer::messages(*control, "message");
    for (std::size_t i = 0; i < 9; ++i) {
        // Resends keep their id and their order. For example, sent[4] is the second message of the
        // second round and must carry ids[1].
        EXPECT_EQ(sent[i].at("id").as_string(), ids[i % 3]) << i;
    }
}

TEST_F(MediaTest, AMessageSentWhileReconnectingGoesOutAfterTheNextAuth) {
    auto timings = testTimings();
    // A longer retry delay leaves a window with no control channel. The test waits for the
    // connection event that follows the drop, then sends inside that window.
    timings.retryDelay = 500ms;
    connect(timings);
    start();
    ASSERT_TRUE(waitConnected());
    session->socket("control")->drop();
    ASSERT_TRUE(waitForCount<HostEvent::Connection>(3));
    const std::string id = run(connection->sendMessage("queued", MessageKind::text));
    // The id is handed out at once, before the message has gone anywhere.
    EXPECT_EQ(id.size(), 36u);
    ASSERT_TRUE(waitConnected(2));
    auto second = session->socket("control", 1);
    ASSERT_TRUE(session->server().waitUntil([&] { return second->receivedCount() >= 2; }));
    auto messages = SessionTestServer::messages(*second);
    // Authentication has to be the first message on the new socket; the queued chat message
    // follows under the id returned earlier.
    EXPECT_EQ(messages[0].at("type"), "auth");
    EXPECT_EQ(messages[1].at("id").as_string(), id);
}

TEST_F(Sharing, BothFlagsFalseOpensOnlyVideo) {
    connectWithHelper();
    auto availability = share(false, false);
    EXPECT_FALSE(availability.systemAudio);
    EXPECT_FALSE(availability.microphone);
    auto video = session->socket("video");
    ASSERT_TRUE(video);
    auto auth = SessionTestServer::messages(*video, "auth");
    ASSERT_EQ(auth.size(), 1u);
    // type, token, clientId, and the timed video it offers (captureTimes, version 1)
    EXPECT_EQ(auth[0].size(), 4u);
    EXPECT_EQ(auth[0].at("captureTimes"), 1);
    EXPECT_TRUE(session->server().sockets("audio").empty());
    auto states = SessionTestServer::messages(*session->socket("control"), "state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].at("sharing"), true);
    EXPECT_EQ(states[0].size(), 4u);
}

TEST_F(Sharing, VideoIsQueuedOnlyForASubscriberAndStartsAtAKeyFrame) {
    session->updateSnapshot([](json::object& o) { o["helperConnected"] = false; });
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    // Sharing succeeds and the channel opens even though no helper is there. Only the frames
    // depend on a subscriber.
    share(false, false);
    // No subscriber: dropped.
    connection->submitVideo(keyFrame(1), ContinuousClock::now());
    // Taken before the new generation is published, so a frame with this capture time is older
    // than the subscription.
    const auto beforeSubscription = ContinuousClock::now();
    session->updateSnapshot([](json::object& o) {
        o["helperConnected"] = true;
        o["helperVideoGeneration"] = 7;
    });
    session->sendSnapshot();
    // The three snapshots are the one from connecting, the confirmation of share() and the one
    // just sent. Submitting earlier could find the client still without a subscriber.
    ASSERT_TRUE(waitForCount<HostEvent::Snapshot>(3));
    // Captured before the subscription: dropped. A delta first: dropped (no reference).
    connection->submitVideo(keyFrame(2), beforeSubscription);
    connection->submitVideo(deltaFrame(3), ContinuousClock::now());
    connection->submitVideo(keyFrame(4), ContinuousClock::now());
    connection->submitVideo(deltaFrame(5), ContinuousClock::now());
    ASSERT_TRUE(waitBinaries("video", 2));
    // Comparing the whole list proves both halves: frames 1, 2 and 3 were dropped, and delta 5 was
    // let through once key frame 4 had gone ahead of it.
    EXPECT_EQ(binaries("video"), (std::vector<std::string>{asString(keyFrame(4)), asString(deltaFrame(5))}));
}

TEST_F(Sharing, VideoWaitingForABusyNetworkThreadIsBoundedAndRestartsAtAKeyFrame) {
    // The network thread is held on purpose below: a send or ping in flight then must not be
    // taken for a stuck one, which would move the video to a new channel.
    auto timings = testTimings();
    timings.videoSendWatchdog = 10s;
    timings.sendWatchdog = 10s;
    timings.pingWatchdog = 10s;
    connectWithHelper(timings);
    share(false, false);
    // Until the client has read the video channel's "ready" it drops what it is given.
    bool flowing = false;
    for (int i = 0; i < 100 && !flowing; ++i) {
        connection->submitVideo(keyFrame(0), ContinuousClock::now());
        flowing = session->server().waitUntil([&] { return !binaries("video").empty(); }, 50ms);
    }
    ASSERT_TRUE(flowing);
    // Opening the channel asked for a key frame; nothing since.
    const auto steering = connection->videoSteering();
    steering->takeKeyFrameRequest();
    // Hold the network thread: what is handed over now waits for the strand.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    boost::asio::post(network.executor(), [released] { released.wait(); });
    constexpr int beyond = 5;
    connection->submitVideo(keyFrame(1), ContinuousClock::now());
    for (int i = 2; i <= HostConnection::maxVideoHandOffs + beyond; ++i) {
        connection->submitVideo(deltaFrame(static_cast<std::uint8_t>(i)), ContinuousClock::now());
    }
    EXPECT_EQ(connection->droppedVideoHandOffs(), static_cast<std::uint64_t>(beyond));
    // The encoder is told at once (before the strand runs again): its next frame is a key
    // frame, so the helper's video restarts one frame later rather than at the next forced one.
    EXPECT_TRUE(steering->takeKeyFrameRequest());
    release.set_value();
    // Let the units that waited reach the strand.
    ASSERT_TRUE(session->server().waitUntil([&] { return connection->waitingVideoHandOffs() == 0; }));
    // A delta after the dropped units would reference a frame the helper never got:
    // the connection waits for the next key frame instead.
    connection->submitVideo(deltaFrame(100), ContinuousClock::now());
    connection->submitVideo(keyFrame(101), ContinuousClock::now());
    connection->submitVideo(deltaFrame(102), ContinuousClock::now());
    ASSERT_TRUE(session->server().waitUntil([&] {
        const auto sent = binaries("video");
        return !sent.empty() && sent.back() == asString(deltaFrame(102));
    })) << "video sockets: "
        << session->server().sockets("video").size() << ", units on the first: " << binaries("video").size()
        << ", dropped: " << connection->droppedVideoHandOffs();
    const auto sent = binaries("video");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], asString(keyFrame(101)));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), asString(deltaFrame(100))), 0);
}

std::string linkReportText(std::int64_t deliveredBytes, std::int64_t queueAgeMs, std::int64_t deliveryRate) {
    LinkReport report;
    report.intervalMs = 333;
    report.deliveredBytes = deliveredBytes;
    report.deliveryRate = deliveryRate;
    report.queueAgeMs = queueAgeMs;
    report.queuedFrames = queueAgeMs > 0 ? 2 : 0;
    json::object o = report.toJson().as_object();
    o["type"] = wire::typeLinkReport;
    return json::serialize(o);
}

// The server's reports steer the encoder: until the first the target is the fixed one; a
// report of an aged queue lowers it and says so (one event); a second report within the
// host's spacing is not followed.
TEST_F(Sharing, LinkReportsSteerTheVideoAndSayWhenQualityIsLowered) {
    connectWithHelper();
    share(false, false);
    const auto steering = connection->videoSteering();
    EXPECT_EQ(steering->target(), VideoSteering::Target{});
    auto control = session->socket("control");
    // A clear 1 Mbit/s path (nothing waits: the ceiling stays), then at once a congested one:
    // the second is too soon.
    control->sendText(linkReportText(41'625, 0, 125'000));
    control->sendText(linkReportText(41'625, 900, 125'000));
    ASSERT_TRUE(session->server().waitUntil([&] { return steering->target().engaged; }));
    // The next, after the spacing, is followed: 1 Mbit/s delivered, the queue 900 ms old.
    std::this_thread::sleep_for(std::chrono::milliseconds(wire::minLinkReportSpacingMs + 20));
    EXPECT_EQ(steering->target().bitRate, RateController::maxBitRate) << "the early report was not followed";
    control->sendText(linkReportText(41'625, 900, 125'000));
    ASSERT_TRUE(waitForCount<HostEvent::LinkQuality>(1));
    const auto target = steering->target();
    EXPECT_TRUE(target.engaged);
    EXPECT_LT(target.bitRate, 1'000'000);
    EXPECT_GE(target.bitRate, RateController::minBitRate);
    for (const auto& e : events()) {
        if (const auto* quality = e.get<HostEvent::LinkQuality>()) {
            EXPECT_TRUE(quality->lowered);
            EXPECT_EQ(quality->bitRate, target.bitRate);
        }
    }
    // A new control channel may lead to a server without reports: back to the fixed rate.
    control->close(1001, "");
    ASSERT_TRUE(waitForCount<HostEvent::LinkQuality>(2));
    EXPECT_EQ(steering->target(), VideoSteering::Target{});
}

// The server reports video dropped for the helper (it then waits for a key frame): the
// encoder is asked for one at once, since a still screen sends no periodic key frame.
TEST_F(Sharing, ALinkReportOfDroppedVideoAsksForAKeyFrame) {
    connectWithHelper();
    share(false, false);
    const auto steering = connection->videoSteering();
    ASSERT_TRUE(session->server().waitUntil([&] { return steering->takeKeyFrameRequest(); }))
        << "opening the video channel asks for one";
    LinkReport report;
    report.intervalMs = 333;
    report.deliveredBytes = 41'625;
    report.dropped.tooOld = 2;
    json::object o = report.toJson().as_object();
    o["type"] = wire::typeLinkReport;
    session->socket("control")->sendText(json::serialize(o));
    ASSERT_TRUE(session->server().waitUntil([&] { return steering->keyFrameRequested(); }));
    EXPECT_TRUE(steering->target().engaged);
}

// A video channel whose "ready" accepts timed video: each unit goes behind its capture instant
// in the server's clock (read from the snapshot's serverNow; this server's clock runs far
// ahead). A server that does not say so gets the bare units (the other tests here).
TEST_F(Sharing, ATimedVideoChannelSendsTheCaptureInstantInTheServersClock) {
    constexpr std::int64_t ahead = 10'000'000;
    session->updateSnapshot([](json::object& o) {
        o["serverNow"] = SessionTestServer::nowMs() + ahead;
        o["expiresAt"] = SessionTestServer::nowMs() + ahead + 3'600'000;
    });
    std::atomic<bool> declared{false};
    session->setHook([&declared](ServerSocket& socket, const json::object& m) {
        if (socket.channel() != "video" || !m.contains("type") || m.at("type") != "auth") return false;
        declared = m.contains("captureTimes") && m.at("captureTimes") == 1;
        socket.sendText(R"({"type":"ready","captureTimes":1})");
        return true;
    });
    connectWithHelper();
    share(false, false);
    constexpr auto age = std::chrono::milliseconds(200);
    std::int64_t sentAt = 0;
    bool flowing = false;
    for (int i = 0; i < 100 && !flowing; ++i) {
        sentAt = SessionTestServer::nowMs();
        connection->submitVideo(keyFrame(0), ContinuousClock::now() - age);
        flowing = session->server().waitUntil([&] { return !binaries("video").empty(); }, 50ms);
    }
    ASSERT_TRUE(flowing);
    EXPECT_TRUE(declared.load());
    const std::string first = binaries("video").front();
    ASSERT_EQ(first.size(), keyFrame(0).size() + 8);
    std::int64_t instant = 0;
    for (int i = 0; i < 8; ++i) instant = instant << 8 | static_cast<std::uint8_t>(first[static_cast<std::size_t>(i)]);
    // The capture instant, 200 ms before the send, on the server's clock (within the time the
    // snapshot took to arrive and the loop's last round).
    EXPECT_NEAR(static_cast<double>(instant - (sentAt + ahead - age.count())), 0, 500);
    EXPECT_EQ(first.substr(8), asString(keyFrame(0)));
}

// A host that does not know the extension does not ask for it (and the fixed rate stays).
TEST_F(Sharing, AHostWithoutTheCapabilityDoesNotAskForLinkReports) {
    linkReports = false;
    connectWithHelper();
    auto auth = SessionTestServer::messages(*session->socket("control"), "auth");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_FALSE(auth[0].contains("linkReports"));
    EXPECT_EQ(connection->videoSteering()->target(), VideoSteering::Target{});
}

TEST_F(Sharing, AudioAdmissionFollowsRevisionAndSources) {
    connectWithHelper();
    auto availability = share(false, true, "REV1");
    EXPECT_TRUE(availability.microphone);
    EXPECT_FALSE(availability.systemAudio);
    ASSERT_TRUE(session->socket("audio"));
    connection->submitAudio(audioPacket(0, 1), std::nullopt, ContinuousClock::now());        // system off
    connection->submitAudio(audioPacket(1, 2), std::string("OLD"), ContinuousClock::now());  // stale revision
    connection->submitAudio(audioPacket(2, 3), std::nullopt, ContinuousClock::now());        // unknown source
    connection->submitAudio(audioPacket(1, 4), std::string("REV1"), ContinuousClock::now());
    // The acceptable packet is submitted last, so the three others had their chance to be sent
    // before it. The pause that follows catches any that arrive late.
    ASSERT_TRUE(waitBinaries("audio", 1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(binaries("audio"), std::vector<std::string>{asString(audioPacket(1, 4))});
}

// Opus packets go out only while the latest snapshot says the helper decodes Opus; PCM
// always does. When a helper that does not replaces one that did, Opus stops at once.
TEST_F(Sharing, OpusGoesOutOnlyWhileTheHelperDecodesIt) {
    connectWithHelper();
    share(true, false);
    ASSERT_TRUE(session->socket("audio"));
    auto opus = [](std::uint8_t tag) { return Bytes{0x80, 9 << 3, tag}; };
    auto helperDecodes = [&](bool decodes) {
        session->updateSnapshot([&](json::object& o) { o["helperOpusAudio"] = decodes; });
        session->sendSnapshot();
        ASSERT_TRUE(waitFor([&] {  // runs with the fixture's lock held: reads `received` itself
            for (auto it = received.rbegin(); it != received.rend(); ++it) {
                if (const auto* s = it->get<HostEvent::Snapshot>()) return s->snapshot.helperOpusAudio == decodes;
            }
            return false;
        }));
    };
    const auto now = [] { return ContinuousClock::now(); };
    connection->submitAudio(opus(1), std::nullopt, now());  // no word on the helper's codec yet
    connection->submitAudio(audioPacket(0, 2), std::nullopt, now());
    ASSERT_TRUE(waitBinaries("audio", 1));
    helperDecodes(true);
    connection->submitAudio(opus(3), std::nullopt, now());
    connection->submitAudio(audioPacket(0, 4), std::nullopt, now());
    ASSERT_TRUE(waitBinaries("audio", 3));
    helperDecodes(false);
    connection->submitAudio(opus(5), std::nullopt, now());
    connection->submitAudio(audioPacket(0, 6), std::nullopt, now());
    ASSERT_TRUE(waitBinaries("audio", 4));
    EXPECT_EQ(binaries("audio"), (std::vector<std::string>{asString(audioPacket(0, 2)), asString(opus(3)),
                                                           asString(audioPacket(0, 4)), asString(audioPacket(0, 6))}));
}

TEST_F(Sharing, AConfirmationWithOtherFlagsTimesOutAndReconnects) {
    // Turns off the server's own confirmation, so the only answer to a state message is the one
    // from the hook.
    session->setConfirmState(false);
    session->setHook([&](ServerSocket& socket, const json::object& m) {
        if (m.at("type") == "state") {
            json::object wrong = session->snapshot();
            wrong["sharing"] = true;
            // The flag is inverted: a request with the microphone on is confirmed as off. The
            // client must not take that for its confirmation.
            wrong["microphone"] = !m.at("microphone").as_bool();
            socket.sendText(json::serialize(wrong));
            return true;
        }
        return false;
    });
    connectWithHelper();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(connection->setSharing(false, true, "REV")), "The connection timed out.");
    // The mismatching answer is passed over rather than treated as an error, so the call fails
    // only after the full confirmation timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - started, testTimings().sharingConfirmTimeout);
    ASSERT_TRUE(waitConnected(2));
    // Media channels open only after a matching confirmation, so none exists even though the
    // control channel has connected again.
    EXPECT_TRUE(session->server().sockets("video").empty());
}

TEST_F(Sharing, OccupiedOnAnOpenVideoChannelIsFatal) {
    connectWithHelper();
    share(false, false);
    // A refusal on an open video channel ends the whole connection, unlike the errors on the audio
    // channel tested below.
    session->socket("video")->sendText(R"({"type":"error","code":"occupied"})");
    ASSERT_TRUE(waitEnded());
    auto list = described();
    // The last entry is the end itself, so the failure that explains it is the one just before.
    EXPECT_EQ(list[list.size() - 2], "failure(The server rejected the request: occupied)");
}

TEST_F(Sharing, AVideoSendBlockedPastItsWatchdogReopensTheChannelAtAKeyFrame) {
    auto timings = testTimings();
    timings.videoSendWatchdog = 300ms;
    timings.videoReopenFirst = 250ms;
    // The first video socket stops reading after auth, so a large frame blocks.
    session->setHook([](ServerSocket& socket, const json::object& m) {
        // index() counts from one while the argument of socket() counts from zero, so index 1 is
        // socket("video", 0). Later video sockets get the server's normal handling and keep
        // reading.
        if (m.at("type") == "auth" && socket.channel() == "video" && socket.index() == 1) {
            // Returning true skips the server's own answer, so the hook has to send "ready"
            // itself. Without it the client would never start sending frames into the stalled
            // socket.
            socket.sendText(R"({"type":"ready"})");
            socket.setReading(false);
            return true;
        }
        return false;
    });
    connectWithHelper(timings);
    share(false, false);
    ASSERT_EQ(session->socket("video")->index(), 1u);
    // Several big key frames fill the socket buffers until a send blocks.
    for (std::uint8_t i = 0; i < 8; ++i) {
        connection->submitVideo(keyFrame(i, 1'500'000), ContinuousClock::now());
        std::this_thread::sleep_for(20ms);
    }
    auto second = session->socket("video", 1);
    ASSERT_TRUE(second);
    EXPECT_TRUE(session->server().waitUntil([&] { return SessionTestServer::messages(*second, "auth").size() == 1; }));
    // The new channel starts at a key frame. Until the client has read "ready" it
    // drops what it is given, so keep offering a delta and a key frame.
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
        // The delta is offered ahead of the key frame in every round. If the new channel accepted
        // deltas too early, one would be likely to arrive first and fail the check on the front
        // frame.
        connection->submitVideo(deltaFrame(1), ContinuousClock::now());
        connection->submitVideo(keyFrame(42), ContinuousClock::now());
        arrived = session->server().waitUntil([&] { return !binaries("video", 1).empty(); }, 50ms);
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(binaries("video", 1).front(), asString(keyFrame(42)));
    // A stuck video send costs only the video channel; the connection itself must not end.
    EXPECT_EQ(count<HostEvent::Ended>(), 0u);
}

TEST_F(Sharing, AMessageWithoutCodeOnTheAudioChannelStopsAudioAndVideoContinues) {
    connectWithHelper();
    share(true, false, "REV1");
    // With no "code" to quote, the client reports the reason as media_closed, as the expected text
    // below shows.
    session->socket("audio")->sendText(R"({"type":"whatever"})");
    ASSERT_TRUE(waitForCount<HostEvent::AudioStopped>(1));
    const std::optional<HostEvent::AudioStopped> stopped = lastAudioStopped();
    ASSERT_TRUE(stopped);
    // No source is named because the whole audio channel failed, not the capture of one source.
    EXPECT_FALSE(stopped->source.has_value());
    EXPECT_EQ(stopped->message, "Audio transmission interrupted: The server rejected the request: media_closed");
    EXPECT_EQ(stopped->revision, "REV1");
    connection->submitVideo(keyFrame(9), ContinuousClock::now());
    ASSERT_TRUE(waitBinaries("video", 1));
    // The failure is also passed on to the server: the state carries the same text as the local
    // event and reports system audio as off.
    const json::object state = lastStateWithError();
    ASSERT_TRUE(state.contains("error"));
    EXPECT_EQ(state.at("error").as_string(), stopped->message);
    EXPECT_EQ(state.at("systemAudio"), false);
}

TEST_F(Sharing, AnAudioAuthRefusalLeavesVideoRunning) {
    session->setHook([](ServerSocket& socket, const json::object& m) {
        if (m.at("type") == "auth" && socket.channel() == "audio") {
            socket.sendText(R"({"type":"error","code":"no_audio"})");
            return true;
        }
        return false;
    });
    connectWithHelper();
    // The refusal doesn't make setSharing() fail. It returns normally with both sources
    // unavailable, although both were requested.
    auto availability = share(true, true);
    EXPECT_FALSE(availability.systemAudio);
    EXPECT_FALSE(availability.microphone);
    ASSERT_TRUE(waitForCount<HostEvent::AudioStopped>(1));
    const json::object state = lastStateWithError();
    ASSERT_TRUE(state.contains("error"));
    // A channel that never opened has its own prefix, different from the "Audio transmission
    // interrupted" of one that fails while in use.
    EXPECT_TRUE(state.at("error").as_string().starts_with("Audio connection failed: "));
    connection->submitVideo(keyFrame(3), ContinuousClock::now());
    ASSERT_TRUE(waitBinaries("video", 1));
}

TEST_F(Sharing, CaptureAttemptsAreNumberedAndReportedOnce) {
    connectWithHelper();
    share(false, false);
    EXPECT_EQ(run(connection->beginCaptureAttempt()), 1);
    EXPECT_EQ(run(connection->beginCaptureAttempt()), 2);
    // Attempt 2 has already begun, so a result for attempt 1 is out of date.
    run(connection->reportCapture(CaptureStartResult::started, 1));  // dropped
    run(connection->reportCapture(CaptureStartResult::userCancel, 2));
    run(connection->reportCapture(CaptureStartResult::started, 2));  // already reported
    auto control = session->socket("control");
    // Four states are expected: one from share(), one for each of the two attempts and one for the
    // single accepted result.
    ASSERT_TRUE(
        session->server().waitUntil([&] { return SessionTestServer::messages(*control, "state").size() >= 4; }));
    // Leaves time for a fifth state to arrive, so the exact count below can catch a result that
    // should have been dropped.
    std::this_thread::sleep_for(100ms);
    auto states = SessionTestServer::messages(*control, "state");
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[1].at("quality"), (json::object{{"attempt", 1}}));
    EXPECT_EQ(states[2].at("quality"), (json::object{{"attempt", 2}}));
    // The first result for an attempt stands: user_cancel was reported before the later "started",
    // which changes nothing.
    EXPECT_EQ(states[3].at("quality"), (json::object{{"attempt", 2}, {"result", "user_cancel"}}));
}

TEST_F(Sharing, AnAudioFailureMessageIsSentCutTo900Characters) {
    connectWithHelper();
    share(false, true, "REV1");
    // A source that is off: nothing happens.
    run(connection->audioFailed(AudioSource::system, "ignored", std::nullopt));
    // 1,000 characters, two bytes each from the 899th on: the cut falls between sequences.
    std::string message(898, 'x');
    for (int i = 0; i < 102; ++i) {
        message += "\xC3\xA9";
    }
    run(connection->audioFailed(AudioSource::microphone, message, std::string("REV1")));
    ASSERT_TRUE(waitForCount<HostEvent::AudioStopped>(1));
    const std::optional<HostEvent::AudioStopped> stopped = lastAudioStopped();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->source, AudioSource::microphone);
    // The local event keeps the full text. Only the copy sent to the server is shortened.
    EXPECT_EQ(stopped->message, message);
    const json::object state = lastStateWithError();
    ASSERT_TRUE(state.contains("error"));
    const std::string sent(state.at("error").as_string());
    // 900 characters are the 898 single bytes plus two "é" of two bytes each, 902 bytes in all. A
    // cut at 900 bytes would keep only one "é" and fail here.
    EXPECT_EQ(sent, message.substr(0, 898 + 2 * 2));
    EXPECT_EQ(state.at("microphone"), false);
}

}  // namespace
}  // namespace vantorel::test
