// HostConnection over real loopback sockets: session creation and its failures, the
// control channel's authentication, snapshots, refusals, malformed traffic, network
// loss, heartbeats and expiry.

#include "core/wire/Protocol.h"
#include "tests/connection/ConnectionFixture.h"

#include <boost/asio/post.hpp>

#include <future>
#include <thread>

namespace vantorel::test {
namespace {

namespace json = boost::json;

using HostConnectionTest = ConnectionFixture;

// The exact text that describe() gives for the three connection states, so whole event sequences
// can be compared as strings.
const std::string connecting = "connection(connecting)";
const std::string connected = "connection(connected)";
const std::string reconnecting = "connection(reconnecting)";

// Each row scripts the server's reply to the session request and compares the complete event
// sequence. No expected list holds a created event, because each of these replies fails before a
// session exists.
TEST_F(HostConnectionTest, SessionRequestFailuresEndTheConnection) {
    // The token does double duty: it is passed to start(), and it decides which authorization
    // header the server must have seen.
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<std::string> token;
        std::vector<std::string> expected;
    };
    // The two 401 rows differ only in the token. With a device token the refusal is reported as
    // accountRejected; without one there is no account to reject, so it comes out as an ordinary
    // failure with the HTTP status.
    const std::vector<Case> cases = {
        {"401 with a device token", 401, "", "DEVICE", {connecting, "accountRejected", "ended"}},
        {"401 without a device token",
         401,
         "",
         std::nullopt,
         {connecting, "failure(Server request failed (HTTP 401).)", "ended"}},
        {"302 is not followed", 302, "", "DEVICE", {connecting, "failure(Server request failed (HTTP 302).)", "ended"}},
        {"500", 500, "oops", std::nullopt, {connecting, "failure(Server request failed (HTTP 500).)", "ended"}},
        {"room with a slash",
         201,
         SessionTestServer::credentialsJson("a/b"),
         "DEVICE",
         {connecting, "failure(The server returned invalid session credentials.)", "ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing the server and clearing the list is allowed here because the previous pass
        // waited for its stream to end and then reset its connection.
        freshSession();
        ScriptedReply reply;
        reply.status = c.status;
        reply.body = c.body;
        // Every row sends the header, though it matters for the 302: a client that followed it
        // would make a second request and fail the request count below.
        reply.headers = {{"Location", session->url() + "/elsewhere"}};
        session->setSessionReply(reply);
        connect();
        start(c.token);
        // The consumer sets the finished flag after it has stored the last event, so from here on
        // the list is complete and can be compared as a whole.
        ASSERT_TRUE(waitEnded());
        EXPECT_EQ(described(), c.expected);
        auto requests = session->server().requests();
        // One request means that the redirect was not followed and the 500 was not retried. It is
        // an assertion that stops the test because the next lines index the first element.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/api/sessions");
        // Comparing optionals also covers the case without a token: an empty value means that the
        // header must be absent, not merely blank.
        EXPECT_EQ(requests[0].header("authorization"),
                  c.token ? std::optional<std::string>("Bearer " + *c.token) : std::nullopt);
        // The control channel must not be tried when the session request fails.
        EXPECT_TRUE(session->server().sockets().empty());
        connection.reset();
    }
}

// The account calls are run directly, without start(), against a TLS server whose certificate is
// accepted through the extra CA passed in by connect().
TEST_F(HostConnectionTest, AccountCallsGoOverTheConnectionsClientAndItsTrust) {
    TestServer::Options tls;
    tls.tls = true;
    // Must come before connect(), which takes both the URL and the CA from the current session
    // server.
    session = std::make_unique<SessionTestServer>(tls);
    ScriptedReply reply;
    reply.body = R"({"token":"DEVICE-1"})";
    session->setSessionReply(reply);
    connect();  // trusts only the test CA besides the system's
    EXPECT_EQ(run(connection->exchangeDeviceCode("CODE", "VERIFIER")), "DEVICE-1");
    // The scripted session reply also answers the account paths, so it is changed between the
    // calls to play each answer in turn.
    reply.body = R"({"user":{"email":"host@example.org"}})";
    session->setSessionReply(reply);
    EXPECT_EQ(run(connection->account("DEVICE-1")), DesktopAccount{"host@example.org"});
    // The body still holds the valid user from the previous call, so the empty result can come
    // only from the status.
    reply.status = 401;
    session->setSessionReply(reply);
    EXPECT_EQ(run(connection->account("DEVICE-1")), std::nullopt);
    const auto requests = session->server().requests();
    // Three calls, three requests: the 401 is not retried either.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/api/account/device/token");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer DEVICE-1");
    // Neither call starts a session.
    EXPECT_TRUE(events().empty());
}

TEST_F(HostConnectionTest, UndecodableCredentialsEndWithTheDecodingFailure) {
    ScriptedReply reply;
    // The same status as a successful creation, so the failure has to come from decoding the body,
    // which lacks helperToken.
    reply.status = 201;
    reply.body = R"({"roomId":"R","hostToken":"H"})";
    session->setSessionReply(reply);
    connect();
    start();
    ASSERT_TRUE(waitEnded());
    auto list = events();
    // Connecting, failure and ended. The exact size makes the indexing below valid and rules out a
    // created event.
    ASSERT_EQ(list.size(), 3u);
    ASSERT_TRUE(list[1].is<HostEvent::Failure>());
    // Looks only for the name of the missing member, which leaves the rest of the decoder's
    // wording free to change.
    EXPECT_NE(list[1].get<HostEvent::Failure>()->text.find("helperToken"), std::string::npos);
}

// Walks the whole successful path twice, first over plain HTTP and then over TLS, and pins both
// the order of the first events and the content of the auth message.
TEST_F(HostConnectionTest, CreatesTheSessionAndAuthenticatesTheControlChannel) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        TestServer::Options options;
        options.tls = tls;
        session = std::make_unique<SessionTestServer>(options);
        {
            // Does what freshSession() does, but by hand, since the server here needs TLS options.
            // The lock is needed because the consumer on the main thread writes the same fields.
            std::lock_guard lock(mutex);
            received.clear();
            streamFinished = false;
        }
        connect();
        start("DEVICE");
        ASSERT_TRUE(waitConnected());
        auto list = events();
        // A lower bound, since more events may follow once the channel is up; only the order of
        // the first four is fixed.
        ASSERT_GE(list.size(), 4u);
        EXPECT_EQ(list[0].describe(), connecting);
        const auto* created = list[1].get<HostEvent::Created>();
        ASSERT_TRUE(created);
        EXPECT_EQ(created->credentials.roomId, "ROOM_1");
        // The room and the helper token stand after the #, in the part of a URL that browsers do
        // not send to the server with the request.
        EXPECT_EQ(created->invite, session->url() + "/assist#room=ROOM_1&token=HELPER_TOKEN");
        // The snapshot comes before the connected state: a consumer that sees connected already
        // has the session's contents.
        EXPECT_TRUE(list[2].is<HostEvent::Snapshot>());
        EXPECT_EQ(list[3].describe(), connected);

        auto control = session->socket("control");
        ASSERT_TRUE(control);
        EXPECT_EQ(control->path(), "/ws/ROOM_1/host/control");
        auto auth = SessionTestServer::messages(*control, "auth");
        ASSERT_EQ(auth.size(), 1u);
        EXPECT_EQ(auth[0].at("token"), "HOST_TOKEN");
        EXPECT_TRUE(auth[0].at("clientId").is_string());
        EXPECT_EQ(auth[0].at("clientId").get_string().size(), 36u);
        EXPECT_EQ(auth[0].at("imageChat"), true);
        EXPECT_EQ(auth[0].at("qualityTelemetry"), 1);
        EXPECT_EQ(auth[0].at("platform"), "linux");
        EXPECT_EQ(auth[0].at("version"), VANTOREL_VERSION);
        EXPECT_EQ(auth[0].at("linkReports"), 1);
        EXPECT_EQ(auth[0].at("opusAudio"), true);
        // The eight members checked above plus type make nine. Adding a member to the auth message
        // therefore fails here until the test is extended.
        EXPECT_EQ(auth[0].size(), 9u);
        connection.reset();
        // Without this wait the old stream could still add events or set the finished flag after
        // the next pass has cleared them.
        ASSERT_TRUE(waitEnded());
    }
}

// Calls start() three times in all, while running, with another token, and after cancel(), and
// expects a single session request and a single control socket.
TEST_F(HostConnectionTest, TwoStartsRunOneSessionAndStartAfterCancelDoesNothing) {
    connect();
    start();
    start("LATER");
    ASSERT_TRUE(waitConnected());
    // Unlike in the other tests, the stream is ended while the connection object stays alive, so
    // that start() can be called on it again.
    run(connection->cancel());
    ASSERT_TRUE(waitEnded());
    start();
    // Still one request after the third start(), which has already completed because run() returns
    // its result.
    EXPECT_EQ(session->server().requests().size(), 1u);
    EXPECT_EQ(session->server().sockets("control").size(), 1u);
}

// Each row provokes a refusal that must not be retried: the stream closes with a failure and then
// ended, no reconnect is announced, and the control socket is closed.
TEST_F(HostConnectionTest, FatalRefusalsFinishTheConnection) {
    // The script prepares the server before the connection exists. The failure is the bare text;
    // the check below wraps it in the form that describe() gives.
    struct Case {
        const char* name;
        std::function<void(SessionTestServer&)> script;
        std::string failure;
    };
    // Replaces the server's answer to auth. The hook returns true for a message it has dealt with
    // and false to leave it to the server. The reply is captured by value, because the hook is
    // used long after this helper has returned.
    auto answerAuthWith = [](std::string reply) {
        return [reply](SessionTestServer& s) {
            s.setHook([reply](ServerSocket& socket, const json::object& m) {
                if (m.at("type") == "auth") {
                    socket.sendText(reply);
                    return true;
                }
                return false;
            });
        };
    };
    // Sends a good snapshot first, so the text under test arrives as later traffic and not as the
    // answer to auth. Capturing the server by reference works because the hook is held by that
    // same server.
    auto afterAuthSend = [](std::string text) {
        return [text](SessionTestServer& s) {
            s.setHook([&s, text](ServerSocket& socket, const json::object& m) {
                if (m.at("type") == "auth") {
                    socket.sendText(json::serialize(s.snapshot()));
                    socket.sendText(text);
                    return true;
                }
                return false;
            });
        };
    };
    const std::string rejected = "The server rejected the request: ";
    const std::vector<Case> cases = {
        {"auth answered by a message", answerAuthWith(R"({"type":"message"})"), rejected + "invalid_auth_reply"},
        {"auth answered without type", answerAuthWith(R"({"code":"x"})"), rejected + "invalid_auth_reply"},
        {"auth refused with a fatal code", answerAuthWith(R"({"type":"error","code":"forbidden"})"),
         rejected + "forbidden"},
        {"first snapshot not approved",
         [](SessionTestServer& s) { s.updateSnapshot([](json::object& o) { o["approved"] = false; }); },
         rejected + "unauthorized"},
        {"expired snapshot",
         [](SessionTestServer& s) {
             // One below the server's own time, so the session counts as expired whatever the
             // clock of the test machine says.
             s.updateSnapshot([](json::object& o) { o["expiresAt"] = o.at("serverNow").as_int64() - 1; });
         },
         rejected + "unavailable"},
        {"later snapshot not approved",
         afterAuthSend(R"({"type":"snapshot","approved":false,"hostConnected":true,"helperConnected":false,)"
                       R"("sharing":false,"systemAudio":false,"microphone":false,"expiresAt":1e15,"messages":[]})"),
         rejected + "unauthorized"},
        {"a fatal error message", afterAuthSend(R"({"type":"error","code":"occupied"})"), rejected + "occupied"},
        {"a binary message",
         [](SessionTestServer& s) {
             // Has its own hook because afterAuthSend() can send only text frames.
             s.setHook([&s](ServerSocket& socket, const json::object& m) {
                 if (m.at("type") == "auth") {
                     socket.sendText(json::serialize(s.snapshot()));
                     socket.sendBinary("{}");
                     return true;
                 }
                 return false;
             });
         },
         rejected + "invalid_reply"},
        {"a JSON array", afterAuthSend("[1,2]"), rejected + "invalid_reply"},
        {"a message without type", afterAuthSend(R"({"id":"x"})"), rejected + "invalid_reply"},
        {"an unknown type", afterAuthSend(R"({"type":"party"})"), rejected + "invalid_reply"},
        {"a type that is not text", afterAuthSend(R"({"type":7})"), rejected + "invalid_reply"},
        // The server sends an extension's messages only to a host that declared it.
        {"remote control's input to a host that did not declare it",
         afterAuthSend(R"({"type":"input","events":[{"kind":"wheel","dx":0,"dy":1}]})"), rejected + "invalid_reply"},
        // A 1008 close in answer to "auth" finishes with its reason, fatal code or not.
        {"auth answered by a 1008 close",
         [](SessionTestServer& s) {
             // No snapshot is sent first, which makes the close itself the answer to auth.
             s.setHook([](ServerSocket& socket, const json::object& m) {
                 if (m.at("type") == "auth") {
                     socket.close(1008, "too_many_hosts");
                     return true;
                 }
                 return false;
             });
         },
         rejected + "too_many_hosts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshSession();
        // Has to run before connect() and start(), so that the very first auth already meets the
        // scripted behaviour.
        c.script(*session);
        connect();
        start();
        ASSERT_TRUE(waitEnded());
        auto list = described();
        ASSERT_GE(list.size(), 2u);
        // Checked from the end of the list, because the events before it depend on how far the row
        // let the connection get.
        EXPECT_EQ(list[list.size() - 2], "failure(" + c.failure + ")");
        EXPECT_EQ(list.back(), "ended");
        EXPECT_EQ(std::count(list.begin(), list.end(), reconnecting), 0);
        EXPECT_EQ(session->server().sockets("control").size(), 1u);
        auto control = session->socket("control");
        // The server notices the close on its own thread, possibly after the client's stream has
        // ended, so this is waited for and not checked at once.
        ASSERT_TRUE(session->server().waitUntil([&] { return !control->isOpen(); }));
        connection.reset();
    }
}

// The server closes a channel that is already connected, in contrast to the 1008 close in answer
// to auth in the previous test.
TEST_F(HostConnectionTest, CloseCodesFromTheServer) {
    struct Case {
        std::uint16_t code;
        std::string reason;
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {1008, "forbidden", {"failure(The server rejected the request: forbidden)", "ended"}},
        // Any 1008 reason finishes, fatal code or not.
        {1008, "too_many_hosts", {"failure(The server rejected the request: too_many_hosts)", "ended"}},
        {1000, "Session ended", {"ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        freshSession();
        connect();
        start();
        ASSERT_TRUE(waitConnected());
        session->socket("control")->close(c.code, c.reason);
        ASSERT_TRUE(waitEnded());
        auto list = described();
        ASSERT_GE(list.size(), c.tail.size());
        // Compares as many closing events as the row lists: two for the 1008 rows, one for the
        // 1000 row. The size check above keeps the iterator inside the list.
        EXPECT_EQ(std::vector<std::string>(list.end() - static_cast<long>(c.tail.size()), list.end()), c.tail);
        EXPECT_EQ(std::count(list.begin(), list.end(), reconnecting), 0);
        connection.reset();
    }
}

// The server refuses each auth with a code that is not fatal, so the connection keeps trying, one
// retry delay apart, and reports neither a failure nor an end.
TEST_F(HostConnectionTest, ANonFatalAuthRefusalRetriesEveryRetryDelay) {
    session->setHook([](ServerSocket& socket, const json::object& m) {
        if (m.at("type") == "auth") {
            socket.sendText(R"({"type":"error","code":"busy"})");
            return true;
        }
        return false;
    });
    auto timings = testTimings();
    timings.retryDelay = 200ms;
    connect(timings);
    // Taken before start(), so the measured span includes every delay between the attempts.
    const auto started = std::chrono::steady_clock::now();
    start();
    // Four sockets have three pauses between them, which gives the lower bound of 3 x 200 = 600 ms
    // checked below.
    ASSERT_TRUE(session->server().waitUntil([&] { return session->server().sockets("control").size() >= 4; }));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, 3 * 200ms);
    EXPECT_GE(count<HostEvent::Connection>(), 4u);  // connecting + 3 x reconnecting
    EXPECT_EQ(count<HostEvent::Failure>(), 0u);
    EXPECT_EQ(count<HostEvent::Ended>(), 0u);
    // Every attempt authenticates afresh.
    for (auto& socket : session->server().sockets("control")) {
        // A socket can be open before its auth has arrived, which is likely for the newest one, so
        // its first message is awaited before counting.
        ASSERT_TRUE(session->server().waitUntil([&] { return socket->receivedCount() >= 1; }));
        EXPECT_EQ(SessionTestServer::messages(*socket, "auth").size(), 1u);
    }
}

// Each row breaks an established channel in a way that a new connection can cure, so the same
// session must be connected again without a failure event.
TEST_F(HostConnectionTest, MalformedTrafficThatIsNotFatalReconnects) {
    struct Case {
        const char* name;
        std::function<void(ServerSocket&)> send;
    };
    // In the oversize row the limit is 2 x 1024 x 1024 = 2'097'152 bytes, and the message of
    // 2'097'153 spaces is one byte over it.
    const std::vector<Case> cases = {
        {"invalid JSON", [](ServerSocket& s) { s.sendText("{\"type\":"); }},
        {"a snapshot missing a member", [](ServerSocket& s) { s.sendText(R"({"type":"snapshot","approved":true})"); }},
        {"a chat message of an unknown kind",
         [](ServerSocket& s) {
             s.sendText(
                 R"({"type":"message","id":"1","kind":"video","text":"x","sender":"helper","seq":1,"sentAt":1})");
         }},
        {"a message over 2 MiB", [](ServerSocket& s) { s.sendText(std::string(2'097'153, ' ')); }},
        {"a dropped connection", [](ServerSocket& s) { s.drop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshSession();
        connect();
        start();
        ASSERT_TRUE(waitConnected());
        c.send(*session->socket("control"));
        // Counts connected events over the whole list, so two means the first connection plus one
        // successful reconnect.
        ASSERT_TRUE(waitConnected(2));
        auto list = describedWithoutSnapshots();
        // Snapshots are left out so the comparison shows only the state changes. The created event
        // appears once: the reconnect goes back to the existing session.
        EXPECT_EQ(list, (std::vector<std::string>{connecting, "created(ROOM_1)", connected, reconnecting, connected}));
        auto second = session->socket("control", 1);
        ASSERT_TRUE(second);
        EXPECT_EQ(SessionTestServer::messages(*second, "auth").size(), 1u);
        connection.reset();
        // The old stream's last events must arrive before the next case clears the list.
        ASSERT_TRUE(waitEnded());
    }
}

TEST_F(HostConnectionTest, ANonFatalErrorMessageIsReportedAndTheChannelStays) {
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    // The same kind of message ends the connection when its code is fatal, as with occupied above;
    // this code is only reported. The next message has no code at all and is reported as unknown.
    session->socket("control")->sendText(R"({"type":"error","code":"slow_down"})");
    session->socket("control")->sendText(R"({"type":"error"})");
    ASSERT_TRUE(waitForCount<HostEvent::Failure>(2));
    auto failures = events();
    std::vector<std::string> texts;
    for (auto& e : failures) {
        if (auto f = e.get<HostEvent::Failure>()) {
            texts.push_back(f->text);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"The server rejected the request: slow_down",
                                               "The server rejected the request: unknown"}));
    EXPECT_EQ(count<HostEvent::Ended>(), 0u);
    // Still the first socket, so neither error led to a reconnect.
    EXPECT_EQ(session->server().sockets("control").size(), 1u);
}

TEST_F(HostConnectionTest, UnansweredPingsReconnectAfterIntervalPlusWatchdog) {
    auto timings = testTimings();
    // The first ping goes out after 300 ms and is given up 300 ms later, which is where the 600 ms
    // lower bound below comes from.
    timings.heartbeatInterval = 300ms;
    timings.pingWatchdog = 300ms;
    // The server stops reading (and so answering pings) right after the first auth.
    session->setHook([&](ServerSocket& socket, const json::object& m) {
        // Only the first socket is muted. The second gets the server's normal handling, so the
        // reconnect at the end of the test can succeed.
        if (m.at("type") == "auth" && socket.index() == 0) {
            socket.sendText(json::serialize(session->snapshot()));
            socket.setReading(false);
            return true;
        }
        return false;
    });
    connect(timings);
    start();
    ASSERT_TRUE(waitConnected());
    const auto connectedAt = std::chrono::steady_clock::now();
    // The predicate runs with the mutex held, so it reads the list directly; calling count() here
    // would lock the same mutex a second time.
    ASSERT_TRUE(waitFor([&] {
        return std::count(received.begin(), received.end(),
                          HostEvent{HostEvent::Connection{ConnectionState::reconnecting}}) > 0;
    }));
    const auto elapsed = std::chrono::steady_clock::now() - connectedAt;
    EXPECT_GE(elapsed, 600ms);
    // The upper bound is loose on purpose for slow machines; it only shows that the loss was
    // noticed by the watchdog in reasonable time.
    EXPECT_LT(elapsed, 5s);
    ASSERT_TRUE(waitConnected(2));
}

TEST_F(HostConnectionTest, PingsAloneKeepASilentChannelAlive) {
    auto timings = testTimings();
    timings.heartbeatInterval = 200ms;
    timings.pingWatchdog = 500ms;
    connect(timings);
    start();
    ASSERT_TRUE(waitConnected());
    auto control = session->socket("control");
    // Four pings at 200 ms intervals cover about 800 ms without other traffic, longer than one
    // interval plus the 500 ms watchdog, so unanswered pings would have caused a reconnect by
    // then.
    ASSERT_TRUE(session->server().waitUntil([&] { return control->pingsReceived() >= 4; }));
    EXPECT_EQ(count<HostEvent::Connection>(), 2u);  // connecting, connected
    EXPECT_EQ(session->server().sockets("control").size(), 1u);
}

TEST_F(HostConnectionTest, ASessionDeadlinePassingWhileConnectedEndsAtTheNextHeartbeat) {
    auto timings = testTimings();
    timings.heartbeatInterval = 300ms;
    // Heartbeats fall at about 300 and 600 ms and the deadline at about 400 ms, so the first one
    // passes and the second finds the session expired.
    session->updateSnapshot([](json::object& o) { o["expiresAt"] = o.at("serverNow").as_int64() + 400; });
    connect(timings);
    start();
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(waitEnded());
    auto list = described();
    EXPECT_EQ(list[list.size() - 2], "failure(The server rejected the request: unavailable)");
}

// Drops the socket with a chat message unacknowledged and checks that the new socket gets auth
// first and then the same message.
TEST_F(HostConnectionTest, NetworkLossReconnectsWithANewAuthAndResendsPendingChat) {
    // The server never acknowledges chat, so messages stay pending.
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    const std::string id = run(connection->sendMessage("hello", MessageKind::text));
    auto first = session->socket("control");
    // Waiting for the message to reach the server makes the later copy a true resend and not a
    // first delivery.
    ASSERT_TRUE(
        session->server().waitUntil([&] { return SessionTestServer::messages(*first, "message").size() == 1; }));
    first->drop();
    ASSERT_TRUE(waitConnected(2));
    auto second = session->socket("control", 1);
    ASSERT_TRUE(session->server().waitUntil([&] { return second->receivedCount() >= 2; }));
    auto messages = SessionTestServer::messages(*second);
    EXPECT_EQ(messages[0].at("type"), "auth");
    EXPECT_EQ(messages[1].at("type"), "message");
    // The resend keeps the id that sendMessage() returned, so both copies can be recognised as one
    // message.
    EXPECT_EQ(messages[1].at("id").as_string(), id);
    EXPECT_EQ(messages[1].at("text"), "hello");
    // The client id also survives the reconnect; it belongs to the connection and not to a single
    // socket.
    EXPECT_EQ(SessionTestServer::messages(*second, "auth")[0].at("clientId"),
              SessionTestServer::messages(*first, "auth")[0].at("clientId"));
}

TEST_F(HostConnectionTest, AStalledConsumerHoldsTheNewestSnapshotAndEveryMessage) {
    // The 12 MB of snapshots below stand in the socket in front of any pong: a loaded machine
    // (ASan beside other tests) may take longer than the tests' ping watchdog to read through
    // them, which reconnects and ends the session early. The queue is what is tested here.
    ConnectionTimings timings = testTimings();
    timings.heartbeatInterval = 30s;
    timings.pingWatchdog = 30s;
    connect(timings);
    start("DEVICE");
    ASSERT_TRUE(waitConnected());
    // Remembers how many events came before the stall, so that they can be cut off the list later.
    const std::size_t before = events().size();

    // The consumer's thread is busy until released; meanwhile the server sends 300
    // snapshots, each with a history of about 64 KB more than the last, one new message
    // each, and finally refuses the session, which ends the stream.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> busy;
    // Blocks the thread that runs the consumer's coroutine, so nothing is taken from the stream
    // until release is set.
    boost::asio::post(main.executor(), [&busy, released] {
        busy.set_value();
        released.wait();
    });
    // Without this wait the server could start sending while the consumer is still free to read,
    // and the queue count would vary from run to run.
    busy.get_future().wait();
    // Hides the fixture's count<T>() for the rest of this test, which is why the events are
    // tallied by hand below.
    constexpr int count = 300;
    const std::string filler(200, 'x');
    for (int i = 0; i < count; ++i) {
        // Each message is added to the history already there, so the last snapshot carries all 300
        // texts, 60,000 characters in total, and every snapshot repeats the earlier messages.
        session->updateSnapshot([&](json::object& s) {
            s["messages"].as_array().push_back(json::object{{"id", "m" + std::to_string(i)},
                                                            {"kind", "text"},
                                                            {"text", filler},
                                                            {"sender", "helper"},
                                                            {"seq", i + 1},
                                                            {"sentAt", 1.0e12}});
        });
        session->sendSnapshot();
    }
    // An unapproved snapshot is a fatal refusal, so it puts failure and ended behind everything
    // already queued.
    session->updateSnapshot([](json::object& s) { s["approved"] = false; });
    session->sendSnapshot();
    auto stream = connection->events();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Watches the finished flag and does not call next(), which would take events away from the
    // stalled consumer.
    while (!stream->isFinished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);  // watching another thread's progress, not a timing assumption
    }
    // If this fails, the promise is destroyed unset, which also wakes the blocked handler, so the
    // fixture can still stop its threads.
    ASSERT_TRUE(stream->isFinished());
    // Read before the release, since the consumer then drains the queue. Of the 300 messages 299
    // wait here, with one snapshot, failure and ended: 302 in all.
    const std::size_t waiting = stream->queued();
    release.set_value();
    ASSERT_TRUE(waitEnded());

    // Every message once, in order; of the snapshots only the newest waited.
    auto list = events();
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> messages;
    std::size_t snapshots = 0;
    for (const auto& e : list) {
        if (const auto* m = e.get<HostEvent::Message>()) messages.push_back(m->message.id);
        if (const auto* s = e.get<HostEvent::Snapshot>()) {
            ++snapshots;
            // The one snapshot that waited must hold the full history; an earlier one, kept by
            // mistake, would have fewer messages.
            EXPECT_EQ(s->snapshot.messages.size(), static_cast<std::size_t>(count));
        }
    }
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(count));
    // The position is checked against the id, so a lost, repeated or swapped message shows up even
    // when the total is right.
    for (int i = 0; i < count; ++i) EXPECT_EQ(messages[static_cast<std::size_t>(i)], "m" + std::to_string(i));
    EXPECT_EQ(snapshots, 1u);
    // The messages, one snapshot, failure and ended; the first message went straight to
    // the consumer's waiting next().
    EXPECT_EQ(waiting, static_cast<std::size_t>(count) + 2);
    EXPECT_EQ(list.back().describe(), "ended");
}

}  // namespace
}  // namespace vantorel::test
