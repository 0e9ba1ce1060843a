// The WebSocket protocol over real loopback sockets: authentication and every
// refusal, origins, snapshots and the countdown, chat rules, sharing state,
// media relay with its latency bounds, ending and the deadline.
#include "core/wire/LinkReport.h"
#include "core/wire/SessionSnapshot.h"
#include "tests/server/ServerFixture.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <thread>

namespace vantorel::server::testing {
namespace {

namespace json = boost::json;

// Snapshots coalesce (one waits per socket, the newest taking its place), so a change is
// confirmed by the first snapshot that shows it, not by counting snapshots: with the relay on
// several threads, "the helper joined" may still wait when the host's state arrives.
SessionSnapshot readSharingSnapshot(TestSocket& host) {
    // The loop sets no limit of its own. It ends through readType, which throws once no further
    // snapshot comes within its timeout, and that fails the calling test.
    for (;;) {
        auto snapshot = SessionSnapshot::fromJson(host.readType("snapshot"));
        // Both flags are required because the two changes come from different sockets: a snapshot
        // may show the helper without the host's state, or the state without the helper.
        if (snapshot.sharing && snapshot.helperConnected) return snapshot;
    }
}

// Gives each test a running server with the default limits and one fresh session. A test that
// needs other limits stops server_, starts it again with a changed config and then replaces
// session, so that its sockets use a room created under the new server.
class ServerSocket : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        startServer(defaultConfig());
        session = createSession(deviceToken());
    }
    // The room id with the host's and the helper's token; the tests build their paths and auth
    // messages from it.
    SessionCredentials session;
};

TEST_F(ServerSocket, HostAuthIsAnsweredWithAValidSnapshot) {
    json::object reply;
    // The last argument receives the first message the server sends after auth, so a test can look
    // at an acceptance or a refusal without reading the socket itself.
    auto host = hostSocket(session, "control", "client-1", &reply);
    ASSERT_EQ(reply.at("type").as_string(), "snapshot");
    const auto snapshot = SessionSnapshot::fromJson(reply);
    EXPECT_TRUE(snapshot.approved);
    EXPECT_TRUE(snapshot.hostConnected);
    EXPECT_FALSE(snapshot.helperConnected);
    EXPECT_FALSE(snapshot.sharing);
    // serverNow and sessionCountdown are optional, so they are asserted here before the lines
    // below dereference them.
    ASSERT_TRUE(snapshot.serverNow);
    ASSERT_TRUE(snapshot.sessionCountdown);
    EXPECT_EQ(snapshot.sessionCountdown->warningMs, 300'000);
    // The countdown must agree with the absolute end time. With expiresAt at 1,000,000 and
    // serverNow at 400,000, remainingMs has to lie within 2 of 600,000; the margin absorbs
    // rounding between the floating-point and the integer values.
    EXPECT_NEAR(snapshot.expiresAt - static_cast<double>(*snapshot.serverNow),
                static_cast<double>(snapshot.sessionCountdown->remainingMs), 2);
}

TEST_F(ServerSocket, AuthRefusals) {
    struct Case {
        std::string name;
        std::string path;
        std::string auth;
        std::string code;
    };
    const std::string control = "/ws/" + session.roomId + "/host/control";
    const std::vector<Case> cases = {
        {"wrong token", control, R"({"type":"auth","token":"nope","clientId":"c"})", "unauthorized"},
        {"helper token on host", control, R"({"type":"auth","token":")" + session.helperToken + R"(","clientId":"c"})",
         "unauthorized"},
        {"unknown room", "/ws/AAAAAAAAAAAAAAAAAAAAAA/host/control",
         R"({"type":"auth","token":")" + session.hostToken + R"(","clientId":"c"})", "unavailable"},
        {"no client id", control, R"({"type":"auth","token":")" + session.hostToken + R"("})", "invalid_auth"},
        {"not auth", control, R"({"type":"hello"})", "invalid_auth"},
        {"not JSON", control, "auth please", "invalid_auth"},
        {"client id over 128", control,
         R"({"type":"auth","token":")" + session.hostToken + R"(","clientId":")" + std::string(129, 'c') + R"("})",
         "invalid_auth"},
        {"helper video not a Boolean", "/ws/" + session.roomId + "/helper",
         R"({"type":"auth","token":")" + session.helperToken + R"(","video":"yes"})", "invalid_auth"},
        {"media before control", "/ws/" + session.roomId + "/host/video",
         R"({"type":"auth","token":")" + session.hostToken + R"(","clientId":"c"})", "not_connected"},
        {"wrong helper token", "/ws/" + session.roomId + "/helper",
         R"({"type":"auth","token":")" + session.hostToken + R"("})", "unauthorized"},
    };
    for (const auto& c : cases) {
        TestSocket socket(port());
        ASSERT_TRUE(socket.connect(c.path)) << c.name;
        socket.sendText(c.auth);
        auto reply = socket.readJson();
        EXPECT_EQ(reply.at("type").as_string(), "error") << c.name;
        EXPECT_EQ(reply.at("code").as_string(), c.code) << c.name;
        auto [code, reason] = socket.waitClosed();
        EXPECT_EQ(code, 1008) << c.name;
        EXPECT_EQ(reason, c.code) << c.name;
    }
}

TEST_F(ServerSocket, CapabilitiesOfAnotherTypeAreNotDeclaredAndTheHostIsAdmitted) {
    TestSocket socket(port());
    ASSERT_TRUE(socket.connect("/ws/" + session.roomId + "/host/control"));
    socket.sendText(R"({"type":"auth","token":")" + session.hostToken +
                    R"(","clientId":"c","imageChat":"yes","qualityTelemetry":"1","platform":7,"version":null})");
    EXPECT_EQ(socket.readJson().at("type").as_string(), "snapshot");
}

TEST_F(ServerSocket, AuthMustArriveInTime) {
    TestSocket socket(port());
    ASSERT_TRUE(socket.connect("/ws/" + session.roomId + "/host/control"));
    const auto start = std::chrono::steady_clock::now();
    // read returns nothing both when the server closes and when its own 10 s run out. The elapsed
    // time checked next tells the two apart: a server that kept the socket open would bring it to
    // 10 s, above the 8 s allowed.
    EXPECT_FALSE(socket.read(10s));  // closed by the server after its 3 s limit
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST_F(ServerSocket, BadPathsAndForeignOriginsAreRefusedBeforeTheUpgrade) {
    // An unknown channel name, a missing channel, a dot in the room id and a query string after a
    // valid path. All four fail in the handshake, so the answer is an HTTP status and there is no
    // WebSocket close code to check.
    for (const std::string& path :
         std::vector<std::string>{"/ws/" + session.roomId + "/host/screen", "/ws/" + session.roomId, "/ws/a.b/helper",
                                  "/ws/" + session.roomId + "/helper?x=1"}) {
        TestSocket socket(port());
        EXPECT_FALSE(socket.connect(path)) << path;
        EXPECT_EQ(socket.handshakeStatus(), 404) << path;
    }
    TestSocket foreign(port());
    // The path is a valid one here, so the 403 can come only from the Origin header.
    EXPECT_FALSE(foreign.connect("/ws/" + session.roomId + "/helper", {{"Origin", "https://evil.example"}}));
    EXPECT_EQ(foreign.handshakeStatus(), 403);
    TestSocket lookalike(port());
    // Same host but a different port is a different origin, so comparing host names alone would
    // let this one through.
    EXPECT_FALSE(lookalike.connect("/ws/" + session.roomId + "/helper",
                                   {{"Origin", "http://127.0.0.1:" + std::to_string(port() + 1)}}));
    TestSocket own(port());
    EXPECT_TRUE(
        own.connect("/ws/" + session.roomId + "/helper", {{"Origin", "http://localhost:" + std::to_string(port())}}));
}

TEST_F(ServerSocket, ChannelHeldByAnotherClientIsOccupiedButTheSameClientTakesItOver) {
    auto first = hostSocket(session, "control", "client-1");
    json::object reply;
    auto intruder = hostSocket(session, "control", "client-2", &reply);
    EXPECT_EQ(reply.at("code").as_string(), "occupied");
    // The refused socket is closed with 1008, while the replaced one further down gets 1001, so a
    // client can tell a refusal from a takeover.
    EXPECT_EQ(intruder->waitClosed().first, 1008);

    auto again = hostSocket(session, "control", "client-1", &reply);
    EXPECT_EQ(reply.at("type").as_string(), "snapshot");
    EXPECT_EQ(first->waitClosed().first, 1001);  // the old socket of the same client is let go
}

// The counterpart of the "occupied" case: a different client may take the channel once its holder
// has been quiet for longer than holderStaleAfter.
TEST_F(ServerSocket, SilentHolderLosesTheChannel) {
    server_->stop();
    auto config = defaultConfig();
    config.limits.holderStaleAfter = std::chrono::milliseconds(300);
    startServer(config);
    session = createSession(deviceToken());
    // first has to stay in scope to the end. Its destructor closes the connection, and the channel
    // would then be free for that reason instead of through the holder's silence.
    auto first = hostSocket(session, "control", "client-1");
    // Twice the 300 ms limit, so the holder is clearly stale when client-2 asks.
    std::this_thread::sleep_for(600ms);  // first says nothing
    json::object reply;
    auto second = hostSocket(session, "control", "client-2", &reply);
    EXPECT_EQ(reply.at("type").as_string(), "snapshot");
}

TEST_F(ServerSocket, ChatIsAcknowledgedEchoedAndRelayed) {
    auto host = hostSocket(session, "control", "client-1");
    json::object helperFirst;
    auto helper = helperSocket(session, true, &helperFirst);
    EXPECT_EQ(helperFirst.at("type").as_string(), "snapshot");
    // Taking this snapshot off the socket matters: the next reads use readJson, which accepts
    // whatever comes first and would otherwise return it in place of the ack.
    host->readType("snapshot");  // helper arrived

    host->sendJson(chatMessage("M-1", "text", "hello"));
    // readJson instead of readType, so the order is tested too: the ack comes before the echo.
    EXPECT_EQ(host->readJson().at("type").as_string(), "ack");
    auto echo = host->readJson();
    EXPECT_EQ(echo.at("type").as_string(), "message");
    const auto message = ChatMessage::fromJson(echo);
    EXPECT_EQ(message.sender, "host");
    EXPECT_EQ(message.seq, 1);
    // Shows that sentAt counts milliseconds since 1970; the same moment in seconds would be near
    // 1.6e9 and fail.
    EXPECT_GT(message.sentAt, 1.6e12);
    auto relayed = helper->readType("message");
    EXPECT_EQ(relayed.at("text").as_string(), "hello");

    // The same message again is acknowledged again, and not stored twice.
    host->sendJson(chatMessage("M-1", "text", "hello"));
    auto ack = host->readJson();
    EXPECT_EQ(ack.at("type").as_string(), "ack");
    // The next message read after this ack must be the id_conflict error, which also shows that
    // the resend produced no second echo.
    EXPECT_EQ(ack.at("id").as_string(), "M-1");
    // The same id with other content is a conflict.
    host->sendJson(chatMessage("M-1", "text", "hello!"));
    EXPECT_EQ(host->readJson().at("code").as_string(), "id_conflict");

    // The helper sends text and an image; both reach the host.
    helper->sendJson(chatMessage("h-1", "code", "ls -l"));
    // readType passes over other messages, such as an echo of the helper's own text, while it
    // looks for the ack.
    EXPECT_EQ(helper->readType("ack").at("id").as_string(), "h-1");
    helper->sendJson(chatMessage("h-2", "image", pngBase64(4, 3)));
    EXPECT_EQ(helper->readType("ack").at("id").as_string(), "h-2");
    auto first = ChatMessage::fromJson(host->readType("message"));
    auto second = ChatMessage::fromJson(host->readType("message"));
    EXPECT_EQ(first.sender, "helper");
    // The host's first message had seq 1, so a 2 here proves that neither the resend nor the
    // conflicting message used up a number.
    EXPECT_EQ(first.seq, 2);
    EXPECT_EQ(second.kind, MessageKind::image);
    EXPECT_EQ(second.seq, 3);

    // A reconnecting host gets the whole history in its snapshot.
    json::object reply;
    // The same client id takes the channel over from host, so the reply is a snapshot and not
    // "occupied".
    auto again = hostSocket(session, "control", "client-1", &reply);
    const auto snapshot = SessionSnapshot::fromJson(reply);
    // Three entries for five accepted or refused sends: M-1 once, then h-1 and h-2 in seq order.
    ASSERT_EQ(snapshot.messages.size(), 3u);
    EXPECT_EQ(snapshot.messages[0].id, "M-1");
    EXPECT_EQ(snapshot.messages[2].id, "h-2");
}

// Unlike a failed auth, a bad message on an open control channel costs the sender one error reply
// and nothing more.
TEST_F(ServerSocket, ChatRefusalsKeepTheChannelOpen) {
    auto host = hostSocket(session, "control", "client-1");
    // The code depends on how far the message gets. Something recognised as a chat message but not
    // acceptable gives "invalid_message"; text that is no JSON, an unknown type or a state with a
    // wrongly typed field gives "invalid_request". The long text is 16 * 1024 + 1 characters. The
    // image is refused because the host sends it: the chat test above has the helper's image
    // accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {json::serialize(chatMessage("a", "text", "   ")), "invalid_message"},
        {json::serialize(chatMessage("a", "text", std::string(16385, 'x'))), "invalid_message"},
        {json::serialize(chatMessage("a", "image", pngBase64(2, 2))), "invalid_message"},
        {R"({"type":"message","id":"a","kind":"text"})", "invalid_message"},
        {"not json", "invalid_request"},
        {R"({"type":"dance"})", "invalid_request"},
        {R"({"type":"state","sharing":"yes","systemAudio":false,"microphone":false})", "invalid_request"},
    };
    for (const auto& [text, code] : cases) {
        host->sendText(text);
        // One reply is read for each message sent, so an extra or missing error would shift the
        // pairs and show up in a later case.
        auto reply = host->readJson();
        EXPECT_EQ(reply.at("type").as_string(), "error") << text.substr(0, 60);
        EXPECT_EQ(reply.at("code").as_string(), code) << text.substr(0, 60);
    }
    // Binary frames belong on the media channels; on control they are answered like any other
    // request that cannot be understood.
    host->sendBinary({1, 2, 3});
    EXPECT_EQ(host->readJson().at("code").as_string(), "invalid_request");
    // The ack is the real proof that the channel survived all the refusals before it.
    host->sendJson(chatMessage("ok", "text", "still here"));
    EXPECT_EQ(host->readJson().at("type").as_string(), "ack");
}

TEST_F(ServerSocket, MessageLimitIsEnforced) {
    server_->stop();
    auto config = defaultConfig();
    // A small limit lets the test fill the room with m0, m1 and m2, so that m3 is the first
    // message over it.
    config.limits.maxMessages = 3;
    startServer(config);
    session = createSession(deviceToken());
    auto host = hostSocket(session, "control", "client-1");
    for (int i = 0; i < 3; ++i) {
        host->sendJson(chatMessage("m" + std::to_string(i), "text", "x"));
        EXPECT_EQ(host->readType("ack").at("id").as_string(), "m" + std::to_string(i));
    }
    host->sendJson(chatMessage("m3", "text", "x"));
    // Asking for "error" by type skips the echo of m2, which may still be waiting on the socket.
    EXPECT_EQ(host->readType("error").at("code").as_string(), "message_limit");
    // A resend of a stored message is still acknowledged.
    host->sendJson(chatMessage("m0", "text", "x"));
    EXPECT_EQ(host->readType("ack").at("id").as_string(), "m0");
}

TEST_F(ServerSocket, StateIsConfirmedBySnapshotAndReachesTheHelper) {
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session);
    // Takes the snapshot caused by the helper's arrival, so that the next one read is the answer
    // to the state message.
    host->readType("snapshot");
    // The arguments are sharing, system audio and microphone, in that order, as the checks on the
    // snapshot show.
    auto q = stateMessage(true, false, true);
    json::object quality;
    quality["attempt"] = 1;
    q["quality"] = quality;
    host->sendJson(q);
    const auto snapshot = SessionSnapshot::fromJson(host->readType("snapshot"));
    EXPECT_TRUE(snapshot.sharing);
    EXPECT_FALSE(snapshot.systemAudio);
    EXPECT_TRUE(snapshot.microphone);
    EXPECT_TRUE(snapshot.helperConnected);
    // The helper learns of the change through a "status" message, where the host gets a full
    // snapshot.
    auto status = helper->readType("status");
    EXPECT_TRUE(status.at("sharing").as_bool());
    EXPECT_TRUE(status.at("microphone").as_bool());

    // The same state again is confirmed again (each "state" awaits a snapshot).
    host->sendJson(stateMessage(true, false, true));
    EXPECT_TRUE(SessionSnapshot::fromJson(host->readType("snapshot")).sharing);
}

TEST_F(ServerSocket, EachVideoSubscriptionIsANewGeneration) {
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session, true);
    auto s1 = SessionSnapshot::fromJson(host->readType("snapshot"));
    // There are two levels of optional. The outer one says whether the snapshot carries the field,
    // the inner one whether the helper is subscribed to video at the moment.
    ASSERT_TRUE(s1.helperVideoGeneration && *s1.helperVideoGeneration);
    const auto g1 = **s1.helperVideoGeneration;

    helper->sendText(R"({"type":"video","enabled":false})");
    auto s2 = SessionSnapshot::fromJson(host->readType("snapshot"));
    // After unsubscribing the field is still present, but its inner value is empty.
    ASSERT_TRUE(s2.helperVideoGeneration);
    EXPECT_FALSE(*s2.helperVideoGeneration);

    helper->sendText(R"({"type":"video","enabled":true})");
    auto s3 = SessionSnapshot::fromJson(host->readType("snapshot"));
    // Only growth is required, not a step of exactly one. A number above g1 lets the host tell a
    // new subscription from the one it was already serving.
    EXPECT_GT(**s3.helperVideoGeneration, g1);

    helper->close();
    auto s4 = SessionSnapshot::fromJson(host->readType("snapshot"));
    EXPECT_FALSE(s4.helperConnected);
}

// The helper side works the other way round from the host's control channel: the newcomer wins,
// and the page that was connected first is told "replaced" and closed with 1008.
TEST_F(ServerSocket, NewHelperPageReplacesTheOldOne) {
    auto host = hostSocket(session, "control", "client-1");
    auto first = helperSocket(session);
    auto second = helperSocket(session);
    EXPECT_EQ(first->readType("error").at("code").as_string(), "replaced");
    EXPECT_EQ(first->waitClosed(), std::make_pair(1008, std::string("replaced")));
}

TEST_F(ServerSocket, MediaIsRelayedFromTheFirstKeyframeOnly) {
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session);
    host->sendJson(stateMessage(true, true, false));
    // State and media travel on different sockets, with no order between them. Without waiting for
    // the confirmed state, the first frames could reach the server before it knows that sharing is
    // on.
    readSharingSnapshot(*host);
    json::object ready;
    // The media channels use the client id that holds the control channel.
    auto video = hostSocket(session, "video", "client-1", &ready);
    EXPECT_EQ(ready.at("type").as_string(), "ready");
    auto audio = hostSocket(session, "audio", "client-1", &ready);
    EXPECT_EQ(ready.at("type").as_string(), "ready");

    video->sendBinary(makeAccessUnit(false, 500, 1));  // delta first: never relayed
    video->sendBinary({0, 0, 1, 0x65, 1, 2});          // malformed: never relayed
    video->sendBinary(makeAccessUnit(true, 5000, 2));
    video->sendBinary(makeAccessUnit(false, 500, 3));
    audio->sendBinary({1, 0, 0});        // microphone not announced
    audio->sendBinary({0, 0x10, 0x20});  // system sound
    audio->sendBinary({0, 1, 2, 3});     // even length: malformed

    std::vector<std::uint64_t> videoTags;
    std::vector<std::vector<std::uint8_t>> audioPackets;
    // Video and audio come from separate sockets and may arrive in either order, so the loop
    // collects until it has the two expected frames and the one expected packet.
    while (videoTags.size() < 2 || audioPackets.size() < 1) {
        auto m = helper->read();
        ASSERT_TRUE(m);
        if (m->text) continue;
        // Binary messages to the helper start with one byte for the kind, 1 for video and 2 for
        // audio, followed by the payload as the host sent it. The audio payload keeps its own
        // leading source byte: 2, 0, 0x10, 0x20 yields the packet 0, 0x10, 0x20.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m->data.data());
        if (bytes[0] == 1) videoTags.push_back(accessUnitTag(bytes + 1, m->data.size() - 1));
        if (bytes[0] == 2) audioPackets.emplace_back(bytes + 1, bytes + m->data.size());
    }
    // Tag 1, the delta sent before any key frame, must be missing.
    EXPECT_EQ(videoTags, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(audioPackets, (std::vector<std::vector<std::uint8_t>>{{0, 0x10, 0x20}}));
    // Nothing else is on its way.
    host->sendJson(chatMessage("sync", "text", "sync"));
    // The chat text acts as a marker: a stray media frame read here would be binary and fail the
    // check.
    auto next = helper->read();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->text);
}

// A socket that authenticates with `auth` plus the token (and the client of a host socket).
std::unique_ptr<TestSocket> declaringSocket(std::uint16_t port, const std::string& path, json::object auth,
                                            const std::string& token) {
    auto socket = std::make_unique<TestSocket>(port);
    if (!socket->connect(path, {{"Origin", "http://127.0.0.1:" + std::to_string(port)}})) {
        throw std::runtime_error("handshake refused");
    }
    auth["type"] = "auth";
    auth["token"] = token;
    socket->sendJson(auth);
    return socket;
}

// The audio a helper receives (relay tag removed) until a packet starting with `last` arrives.
std::vector<std::vector<std::uint8_t>> audioUntil(TestSocket& helper, std::uint8_t last) {
    std::vector<std::vector<std::uint8_t>> packets;
    for (;;) {
        auto m = helper.read();
        if (!m) throw std::runtime_error("no audio");
        if (m->text) continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m->data.data());
        if (bytes[0] != 2) continue;
        packets.emplace_back(bytes + 1, bytes + m->data.size());
        if (packets.back().size() > 1 && packets.back()[1] == last) return packets;
    }
}

// Opus audio goes only from a host that declared "opusAudio" to a helper page that
// declared it; an old page keeps getting PCM, a page that replaced an Opus page gets no
// Opus, malformed Opus goes nowhere, and only the declaring host hears of the helper's codec.
TEST_F(ServerSocket, OpusIsRelayedOnlyBetweenPeersThatDeclaredIt) {
    const std::string hostPath = "/ws/" + session.roomId + "/host/control";
    const std::string helperPath = "/ws/" + session.roomId + "/helper";
    auto host = declaringSocket(port(), hostPath, {{"clientId", "client-1"}, {"opusAudio", true}}, session.hostToken);
    auto first = SessionSnapshot::fromJson(host->readType("snapshot"));
    EXPECT_EQ(first.helperOpusAudio, false);
    host->sendJson(stateMessage(true, true, false));
    auto audio = hostSocket(session, "audio", "client-1");

    using Packet = std::vector<std::uint8_t>;
    const Packet opus{0x80, 9 << 3, 0x11, 0x22};  // SILK wide band, 20 ms, one frame
    auto pcm = [](std::uint8_t marker) { return Packet{0, marker, 0}; };
    const std::vector<Packet> junk{
        {0x80},                   // no Opus packet
        {0x80, 8 << 3, 1},        // 10 ms frame
        {0x80, (9 << 3) | 3, 1},  // several frames
        {0x82, 9 << 3, 1},        // no such source
        {0x81, 9 << 3, 1},        // microphone: not announced
        [] {
            Packet big(2 + 1275, 0);  // one byte over the longest frame
            big[0] = 0x80;
            big[1] = 9 << 3;
            return big;
        }(),
    };

    // An old page: PCM only.
    auto old = helperSocket(session);
    for (;;) {
        auto s = SessionSnapshot::fromJson(host->readType("snapshot"));
        if (s.sharing && s.helperConnected) {
            EXPECT_EQ(s.helperOpusAudio, false);
            break;
        }
    }
    audio->sendBinary(opus);
    audio->sendBinary(pcm(1));
    EXPECT_EQ(audioUntil(*old, 1), (std::vector<Packet>{pcm(1)}));

    // A page that decodes Opus takes over: the host hears so, and gets Opus through.
    auto helper = declaringSocket(port(), helperPath, {{"video", false}, {"opusAudio", true}}, session.helperToken);
    for (;;) {
        auto s = SessionSnapshot::fromJson(host->readType("snapshot"));
        if (s.helperOpusAudio == true) break;
    }
    for (const Packet& p : junk) audio->sendBinary(p);
    audio->sendBinary(opus);
    audio->sendBinary(pcm(2));
    EXPECT_EQ(audioUntil(*helper, 2), (std::vector<Packet>{opus, pcm(2)}));

    // An old page replaces it: Opus stops at the server, whatever the host still sends.
    auto older = helperSocket(session);
    for (;;) {
        auto s = SessionSnapshot::fromJson(host->readType("snapshot"));
        if (s.helperOpusAudio == false) break;
    }
    audio->sendBinary(opus);
    audio->sendBinary(pcm(3));
    EXPECT_EQ(audioUntil(*older, 3), (std::vector<Packet>{pcm(3)}));

    // A host that does not declare it: no helperOpusAudio, and its Opus goes nowhere.
    json::object reply;
    auto plainHost = hostSocket(session, "control", "client-1", &reply);
    auto plain = SessionSnapshot::fromJson(reply);
    EXPECT_FALSE(plain.helperOpusAudio);
    auto decoding = declaringSocket(port(), helperPath, {{"video", false}, {"opusAudio", true}}, session.helperToken);
    plainHost->sendJson(stateMessage(true, true, false));
    for (;;) {
        auto s = SessionSnapshot::fromJson(plainHost->readType("snapshot"));
        EXPECT_FALSE(s.helperOpusAudio);
        if (s.sharing && s.helperConnected) break;
    }
    // The new control channel closes the media channels of the one it replaced (on a slow
    // machine before the packets below were read): an audio channel of its own.
    auto plainAudio = hostSocket(session, "audio", "client-1");
    plainAudio->sendBinary(opus);
    plainAudio->sendBinary(pcm(4));
    EXPECT_EQ(audioUntil(*decoding, 4), (std::vector<Packet>{pcm(4)}));
}

// Timed video: a helper whose "auth" has "captureTimes": 1 gets byte 3, the instant the unit
// reached the server (its wall clock, ms, big-endian), then the unit unchanged; without it, or
// with any other value, byte 1 and the unit as before.
TEST_F(ServerSocket, TimedVideoGoesOnlyToAHelperThatAsked) {
    auto host = hostSocket(session, "control", "client-1");
    host->sendJson(stateMessage(true, false, false));
    while (!SessionSnapshot::fromJson(host->readType("snapshot")).sharing) {
    }
    auto video = hostSocket(session, "video", "client-1");
    struct Case {
        const char* name;
        std::optional<json::value> captureTimes;
        bool timed;
    };
    const Case cases[] = {{"not declared", std::nullopt, false}, {"version 1", json::value(1), true},
                          {"true", json::value(true), false}, {"0", json::value(0), false}};
    std::uint8_t tag = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto helper = std::make_unique<TestSocket>(port());
        ASSERT_TRUE(helper->connect("/ws/" + session.roomId + "/helper",
                                    {{"Origin", "http://127.0.0.1:" + std::to_string(port())}}));
        json::object auth{{"type", "auth"}, {"token", session.helperToken}, {"video", true}};
        if (c.captureTimes) auth["captureTimes"] = *c.captureTimes;
        helper->sendJson(auth);
        ASSERT_EQ(helper->readJson().at("type").as_string(), "snapshot");
        const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const std::vector<std::uint8_t> unit = makeAccessUnit(true, 3000, ++tag);
        // A subscription the room's limit holds back comes a little later: until then the
        // unit is not relayed, so it goes again.
        std::optional<WsMessage> m;
        for (int i = 0; i < 50 && !m; ++i) {
            video->sendBinary(unit);
            for (auto next = helper->read(200ms); next; next = helper->read(200ms)) {
                if (!next->text) {
                    m = std::move(next);
                    break;
                }
            }
        }
        ASSERT_TRUE(m);
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m->data.data());
        if (!c.timed) {
            EXPECT_EQ(bytes[0], 1);
            EXPECT_EQ(std::vector<std::uint8_t>(bytes + 1, bytes + m->data.size()), unit);
            continue;
        }
        ASSERT_GT(m->data.size(), 9u + unit.size() - 1);
        EXPECT_EQ(bytes[0], 3);
        std::int64_t instant = 0;
        for (int i = 1; i <= 8; ++i) instant = instant << 8 | bytes[i];
        EXPECT_GE(instant, before);
        EXPECT_LE(instant, after);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes + 9, bytes + m->data.size()), unit);
    }
}

// A host whose video "auth" declares captureTimes is told so in "ready" and sends each unit
// behind its capture instant in the server's clock; the timed helper gets that instant (one in
// the future as the arrival, none (0) as the arrival, one over a minute old as a minute), and
// the unit without it.
TEST_F(ServerSocket, AHostsCaptureInstantReachesATimedHelper) {
    auto host = hostSocket(session, "control", "client-1");
    auto helper = std::make_unique<TestSocket>(port());
    ASSERT_TRUE(helper->connect("/ws/" + session.roomId + "/helper",
                                {{"Origin", "http://127.0.0.1:" + std::to_string(port())}}));
    helper->sendJson(json::object{{"type", "auth"}, {"token", session.helperToken}, {"video", true}, {"captureTimes", 1}});
    ASSERT_EQ(helper->readJson().at("type").as_string(), "snapshot");
    host->sendJson(stateMessage(true, false, false));
    readSharingSnapshot(*host);
    auto video = std::make_unique<TestSocket>(port());
    ASSERT_TRUE(video->connect("/ws/" + session.roomId + "/host/video"));
    video->sendJson(json::object{{"type", "auth"}, {"token", session.hostToken}, {"clientId", "client-1"}, {"captureTimes", 1}});
    const json::object ready = video->readJson();
    EXPECT_EQ(ready.at("type").as_string(), "ready");
    EXPECT_EQ(ready.at("captureTimes"), 1);

    auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    struct Case {
        const char* name;
        std::int64_t offset;  // from now; the stamp 0 when nullopt
        bool zero;
        std::int64_t expectLow, expectHigh;  // relative to the send (the arrival), ms
    };
    const Case cases[] = {{"250 ms ago", -250, false, -250, -250},
                          {"in the future", 5'000, false, 0, 1'000},
                          {"unknown", 0, true, 0, 1'000},
                          {"two minutes ago", -120'000, false, -60'000, -59'000}};
    std::uint8_t tag = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t sent = nowMs();
        const std::int64_t stamp = c.zero ? 0 : sent + c.offset;
        std::vector<std::uint8_t> message(8);
        for (int i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(stamp) >> (8 * (7 - i)));
        const std::vector<std::uint8_t> unit = makeAccessUnit(true, 2000, ++tag);
        message.insert(message.end(), unit.begin(), unit.end());
        video->sendBinary(message);
        std::optional<WsMessage> m;
        while (!m) {
            auto next = helper->read();
            ASSERT_TRUE(next);
            if (!next->text) m = std::move(next);
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m->data.data());
        ASSERT_EQ(bytes[0], 3);
        std::int64_t instant = 0;
        for (int i = 1; i <= 8; ++i) instant = instant << 8 | bytes[i];
        EXPECT_GE(instant - sent, c.expectLow);
        EXPECT_LE(instant - sent, c.expectHigh + (nowMs() - sent));
        EXPECT_EQ(std::vector<std::uint8_t>(bytes + 9, bytes + m->data.size()), unit);
    }
}

TEST_F(ServerSocket, SlowHelperSkipsToAKeyframeAndStaysCurrent) {
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session);
    host->sendJson(stateMessage(true, false, false));
    readSharingSnapshot(*host);
    auto video = hostSocket(session, "video", "client-1");
    // 300 frames of 100 KB (a key frame every 10th) while the helper reads
    // nothing, then one last key frame once the server has seen them all.
    constexpr int frames = 300;
    // Far outside the tags 0 to 299 used by the loop, so it is unmistakable. It also never follows
    // its predecessor by one, so the gap check below applies to it as well.
    constexpr std::uint64_t last = 1000;
    for (int i = 0; i < frames; ++i)
        video->sendBinary(makeAccessUnit(i % 10 == 0, 100'000, static_cast<std::uint64_t>(i)));
    host->sendJson(chatMessage("done", "text", "done"));
    host->readType("ack");
    video->sendBinary(makeAccessUnit(true, 100'000, last));

    std::vector<std::pair<std::uint64_t, bool>> received;
    // Stops at the last key frame, whatever was dropped before it; if that frame were dropped,
    // read would come back empty and the assertion would fail.
    while (received.empty() || received.back().first != last) {
        auto m = helper->read(5s);
        ASSERT_TRUE(m) << "the newest key frame never arrived";
        if (m->text) continue;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(m->data.data());
        // Skips the kind byte and the 4-byte start code to reach the first NAL header.
        // makeAccessUnit begins a key frame with 0x67, whose low five bits are 7, and a delta with
        // 0x41, which gives 1.
        const bool key = (bytes[1 + 4] & 0x1F) == 7;
        received.emplace_back(accessUnitTag(bytes + 1, m->data.size() - 1), key);
    }
    // What waited for the helper was bounded: the server's queue holds three
    // frames, the rest is what the kernel's socket buffers took (on loopback the
    // sender's alone may grow to tcp_wmem's maximum, 4 MB = 40 frames here, and
    // 47 frames were seen under load), not the 30 MB backlog.
    EXPECT_LT(received.size(), static_cast<std::size_t>(frames / 2));
    // Every gap is followed by a key frame: the helper's decoder never gets a
    // delta without its reference.
    EXPECT_TRUE(received.front().second);
    // Tags rise by one where nothing was dropped. If 12 is followed by 20, then 20 has to be a key
    // frame; 21 right after it may be a delta.
    for (std::size_t i = 1; i < received.size(); ++i) {
        if (received[i].first != received[i - 1].first + 1) {
            EXPECT_TRUE(received[i].second) << "gap before frame " << received[i].first;
        }
    }
}

// A host control channel whose "auth" carries `linkReports` (absent when null).
std::unique_ptr<TestSocket> reportingHost(std::uint16_t port, const SessionCredentials& c,
                                          std::optional<json::value> linkReports) {
    auto socket = std::make_unique<TestSocket>(port);
    if (!socket->connect("/ws/" + c.roomId + "/host/control")) throw std::runtime_error("handshake refused");
    json::object auth{{"type", "auth"}, {"token", c.hostToken}, {"clientId", "client-1"}};
    if (linkReports) auth["linkReports"] = *linkReports;
    socket->sendJson(auth);
    socket->readType("snapshot");
    return socket;
}

// "linkReport" goes only to a host that asked for it with a version number, while a helper is
// there: about three a second, each a valid record. A host without the capability (or with a
// value that is not a version) never gets one.
TEST_F(ServerSocket, LinkReportsGoOnlyToAHostThatAskedForThem) {
    const SessionCredentials old = createSession(deviceToken("old@example.com"));
    const SessionCredentials wrong = createSession(deviceToken("wrong@example.com"));
    auto oldHost = reportingHost(port(), old, std::nullopt);
    auto wrongHost = reportingHost(port(), wrong, json::value(true));
    auto host = reportingHost(port(), session, json::value(1));
    auto oldHelper = helperSocket(old);
    auto wrongHelper = helperSocket(wrong);
    auto helper = helperSocket(session);
    const auto began = std::chrono::steady_clock::now();
    std::vector<LinkReport> reports;
    while (reports.size() < 3) {
        json::object report = host->readType("linkReport", 3s);
        ASSERT_FALSE(report.empty()) << "no link report";
        reports.push_back(LinkReport::fromJson(report));
    }
    const auto elapsed = std::chrono::steady_clock::now() - began;
    EXPECT_GE(elapsed, 600ms) << "at most about three a second";
    for (const LinkReport& r : reports) {
        EXPECT_GE(r.intervalMs, 200);
        EXPECT_LE(r.intervalMs, 2000);
        EXPECT_EQ(r.queuedFrames, 0);
    }
    for (TestSocket* quiet : {oldHost.get(), wrongHost.get()}) {
        while (auto m = quiet->read(50ms)) {
            ASSERT_TRUE(m->text);
            EXPECT_EQ(json::parse(m->data).as_object().at("type"), "snapshot") << m->data;
        }
    }
}

// A helper that reads nothing: the reports tell the host that frames were dropped or that
// they wait, and what they cost is what the helper's TCP took (bytes acknowledged).
TEST_F(ServerSocket, LinkReportsTellASlowHelpersBacklog) {
    auto host = reportingHost(port(), session, json::value(1));
    auto helper = helperSocket(session);
    host->sendJson(stateMessage(true, false, false));
    readSharingSnapshot(*host);
    auto video = hostSocket(session, "video", "client-1");
    // A burst that overflows the helper's queue (which then waits for a key frame), and one
    // last key frame that waits in it.
    for (int i = 0; i < 120; ++i) video->sendBinary(makeAccessUnit(i % 10 == 0, 100'000, static_cast<std::uint64_t>(i)));
    video->sendBinary(makeAccessUnit(true, 100'000, 1000));
    std::int64_t dropped = 0, maxAge = 0, unsent = 0, delivered = 0;
    bool roundTrips = false;
    for (int n = 0; n < 30 && (dropped == 0 || maxAge == 0 || !roundTrips); ++n) {
        json::object message = host->readType("linkReport", 3s);
        ASSERT_FALSE(message.empty());
        const LinkReport r = LinkReport::fromJson(message);
        // The helper socket's round trips come in pairs, once its kernel measured them.
        ASSERT_EQ(r.rttUs.has_value(), r.minRttUs.has_value());
        if (r.rttUs) {
            roundTrips = true;
            EXPECT_LE(*r.minRttUs, *r.rttUs);
        }
        dropped += r.dropped.queueFull + r.dropped.keyFrameWait;
        maxAge = std::max(maxAge, r.queueAgeMs);
        unsent = std::max(unsent, r.unsentBytes);
        delivered += r.deliveredBytes;
    }
    EXPECT_GT(dropped, 0);
    EXPECT_GT(maxAge, 0);
    EXPECT_GT(delivered, 0) << "the kernel's buffers took some";
    EXPECT_TRUE(roundTrips) << "the reports carry the helper socket's round trips";
    std::printf("dropped %lld, oldest queued %lld ms, unsent up to %lld B, delivered %lld B\n",
                static_cast<long long>(dropped), static_cast<long long>(maxAge), static_cast<long long>(unsent),
                static_cast<long long>(delivered));
}

TEST_F(ServerSocket, EndTellsEveryoneAndClosesTheRoom) {
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session);
    host->readType("snapshot");
    host->sendText(R"({"type":"end"})");
    // A size of 1 means the message carries its type and nothing else.
    EXPECT_EQ(host->readType("ended").size(), 1u);
    EXPECT_EQ(host->waitClosed(), std::make_pair(1000, std::string("Session ended")));
    helper->readType("ended");
    EXPECT_EQ(helper->waitClosed(), std::make_pair(1000, std::string("Session ended")));
    json::object reply;
    // Even the client that held the channel cannot return: an ended room answers like an unknown
    // one.
    auto late = hostSocket(session, "control", "client-1", &reply);
    EXPECT_EQ(reply.at("code").as_string(), "unavailable");
}

TEST_F(ServerSocket, StoppingTheServerEndsItsSessionsForHostAndHelper) {
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session);
    host->readType("snapshot");
    const auto began = std::chrono::steady_clock::now();
    std::thread stopping([this] { server_->stop(); });
    EXPECT_EQ(host->readType("ended").size(), 1u);
    EXPECT_EQ(host->waitClosed(), std::make_pair(1000, std::string("Session ended")));
    helper->readType("ended");
    EXPECT_EQ(helper->waitClosed(), std::make_pair(1000, std::string("Session ended")));
    stopping.join();
    // Both answered the closing handshake: the stop did not wait for its second of grace.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 900ms);
}

TEST_F(ServerSocket, DeadlineEndsTheSessionAfterPeriodicCountdowns) {
    server_->stop();
    auto config = defaultConfig();
    // With 2500 ms of life and a countdown each 400 ms there is time for six periodic snapshots.
    // The test asks for four values including the first, which leaves room for a slow machine.
    config.limits.sessionLifetime = 2500ms;
    config.limits.warningThreshold = 1000ms;
    config.limits.countdownInterval = 400ms;
    startServer(config);
    session = createSession(deviceToken());
    json::object first;
    auto host = hostSocket(session, "control", "client-1", &first);
    std::vector<std::int64_t> remaining{SessionSnapshot::fromJson(first).sessionCountdown->remainingMs};
    for (;;) {
        // Nothing may arrive here except snapshots and the final "ended"; a server that goes
        // silent makes readJson throw after 3 s.
        auto m = host->readJson(3s);
        if (m.at("type").as_string() == "ended") break;
        ASSERT_EQ(m.at("type").as_string(), "snapshot");
        const auto snapshot = SessionSnapshot::fromJson(m);
        EXPECT_EQ(snapshot.sessionCountdown->warningMs, 1000);
        remaining.push_back(snapshot.sessionCountdown->remainingMs);
    }
    EXPECT_GE(remaining.size(), 4u);
    // Read from back to front the values must not decrease, so in order of arrival the remaining
    // time never rises. 2490, 2090, 1690 passes; equal neighbours would pass too.
    EXPECT_TRUE(std::is_sorted(remaining.rbegin(), remaining.rend()));
    EXPECT_EQ(host->waitClosed(), std::make_pair(1000, std::string("Session ended")));
}

TEST_F(ServerSocket, ControlChannelLossStopsMediaAndSharing) {
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session);
    host->sendJson(stateMessage(true, true, true));
    auto video = hostSocket(session, "video", "client-1");
    host->close();
    // The host's video socket is still open on its side; losing control makes the server close it,
    // with 1001.
    EXPECT_EQ(video->waitClosed().first, 1001);
    // Statuses from before the loss may still be queued, so these are skipped. The first one that
    // reports the host gone must already show sharing as off, with no state in between.
    for (;;) {
        auto status = helper->readType("status");
        if (!status.at("hostConnected").as_bool()) {
            EXPECT_FALSE(status.at("sharing").as_bool());
            break;
        }
    }
}

TEST_F(ServerSocket, OversizedMessagesCloseTheSocket) {
    auto host = hostSocket(session, "control", "client-1");
    auto audio = std::make_unique<TestSocket>(port());
    host->sendJson(stateMessage(true, true, false));
    auto audioSocket = hostSocket(session, "audio", "client-1");
    // The odd length matters: an even one would be malformed in any case, as the relay test shows,
    // and here the size alone should be the reason.
    audioSocket->sendBinary(std::vector<std::uint8_t>(3203, 0));
    EXPECT_EQ(audioSocket->waitClosed().first, 1009);  // too big
    // The oversized packet costs the host its audio socket, while the control channel goes on
    // working.
    host->sendJson(chatMessage("still", "text", "alive"));
    EXPECT_EQ(host->readType("ack").at("id").as_string(), "still");
}

}  // namespace
}  // namespace vantorel::server::testing
