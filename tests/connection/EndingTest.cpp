// Ending a session: end() confirmed and unconfirmed, while reconnecting, before the
// session request returns, before start; cancel(); and nothing after `ended`.

#include "tests/connection/ConnectionFixture.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include <future>

namespace vantorel::test {
namespace {

namespace json = boost::json;

using EndingTest = ConnectionFixture;

// This is the text describe() gives for the warning, compared as a whole, so a change to the
// wording or to the "warning(...)" wrapper fails the tests that use it.
const std::string unconfirmed =
    "warning(Could not confirm that the server ended the session. The old invite may remain valid until it "
    "expires.)";

TEST_F(EndingTest, EndConfirmedByTheServer) {
    limits.closeGrace = 5s;  // time for the server to answer our close frame
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    EXPECT_TRUE(run(connection->end()));
    ASSERT_TRUE(waitEnded());
    // No extra wait is needed before reading the socket's messages: the server had to receive
    // "end" before it could confirm it.
    auto control = session->socket("control");
    auto ends = SessionTestServer::messages(*control, "end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].size(), 1u);  // "type" only
    EXPECT_EQ(describedWithoutSnapshots().back(), "ended");
    EXPECT_EQ(count<HostEvent::Warning>(), 0u);
    EXPECT_EQ(count<HostEvent::Failure>(), 0u);
    // A second end() returns the first one's outcome.
    EXPECT_TRUE(run(connection->end()));
    // The event stream can finish while the close handshake is still running, so the close code is
    // read only once the server sees the socket closed.
    ASSERT_TRUE(session->server().waitUntil([&] { return !control->isOpen(); }));
    EXPECT_EQ(control->clientCloseCode(), 1001);
}

TEST_F(EndingTest, EndConfirmedByASessionEndedClose) {
    session->setHook([](ServerSocket& socket, const json::object& m) {
        if (m.at("type") == "end") {
            socket.close(1000, "Session ended");
            return true;
        }
        // Returning false leaves the message to the server's usual handling, which is how "auth"
        // still succeeds and the test reaches the connected state.
        return false;
    });
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    EXPECT_TRUE(run(connection->end()));
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(count<HostEvent::Warning>(), 0u);
}

TEST_F(EndingTest, EndWithoutConfirmationWarns) {
    session->setAnswerEnd(false);
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    // The clock starts before end() is called. Taking at least endWindow (1000 ms here) shows that
    // the false result comes from waiting out the window, not from giving up early.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(run(connection->end()));
    EXPECT_GE(std::chrono::steady_clock::now() - started, testTimings().endWindow);
    ASSERT_TRUE(waitEnded());
    auto list = describedWithoutSnapshots();
    ASSERT_GE(list.size(), 2u);
    // The warning has to come directly before "ended". With connecting, created, connected,
    // warning and ended, that is index 3 of 5.
    EXPECT_EQ(list[list.size() - 2], unconfirmed);
    EXPECT_EQ(list.back(), "ended");
}

TEST_F(EndingTest, EndWhileReconnectingOpensAFreshChannelJustForEnd) {
    auto timings = testTimings();
    // A short delay would let the ordinary retry open control socket 1 first, and the checks below
    // would then look at that channel instead of the one end() opens.
    timings.retryDelay = 5s;  // stay in "reconnecting" while end() runs
    connect(timings);
    start();
    ASSERT_TRUE(waitConnected());
    session->socket("control")->drop();
    // waitFor() runs this condition with the mutex held, so it reads the list directly. Calling
    // count() here would lock the same non-recursive mutex twice.
    ASSERT_TRUE(waitFor([&] {
        return std::count(received.begin(), received.end(),
                          HostEvent{HostEvent::Connection{ConnectionState::reconnecting}}) > 0;
    }));
    EXPECT_TRUE(run(connection->end()));
    // Index 0 is the dropped socket and 1 is the one opened for end(). Exactly two messages mean
    // that it authenticates, ends the session and sends nothing else.
    auto fresh = session->socket("control", 1);
    ASSERT_TRUE(fresh);
    auto messages = SessionTestServer::messages(*fresh);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].at("type"), "auth");
    EXPECT_EQ(messages[1].at("type"), "end");
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(count<HostEvent::Warning>(), 0u);
    EXPECT_EQ(describedWithoutSnapshots().back(), "ended");
}

TEST_F(EndingTest, EndWhileReconnectingWhenTheServerNoLongerKnowsTheSession) {
    struct Case {
        const char* name;
        std::function<bool(ServerSocket&, const json::object&)> hook;
        bool confirmed;
        std::vector<std::string> warnings;
    };
    // Both hooks act only on sockets with an index above 0, so the first connection authenticates
    // normally. "unavailable" means the session is already gone, which counts as confirmed.
    // Another code leaves that open, so end() returns false with two warnings, the refusal first.
    const std::vector<Case> cases = {
        {"auth refused as unavailable",
         [](ServerSocket& s, const json::object& m) {
             if (m.at("type") == "auth" && s.index() > 0) {
                 s.sendText(R"({"type":"error","code":"unavailable"})");
                 return true;
             }
             return false;
         },
         true,
         {}},
        {"auth refused otherwise",
         [](ServerSocket& s, const json::object& m) {
             if (m.at("type") == "auth" && s.index() > 0) {
                 s.sendText(R"({"type":"error","code":"no_such_room"})");
                 return true;
             }
             return false;
         },
         false,
         {"warning(Could not end the session: The server rejected the request: no_such_room)", unconfirmed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshSession();
        session->setHook(c.hook);
        auto timings = testTimings();
        timings.retryDelay = 5s;
        connect(timings);
        start();
        ASSERT_TRUE(waitConnected());
        session->socket("control")->drop();
        // connecting, connected, reconnecting
        ASSERT_TRUE(waitForCount<HostEvent::Connection>(3));
        EXPECT_EQ(run(connection->end()), c.confirmed);
        ASSERT_TRUE(waitEnded());
        std::vector<std::string> warnings;
        for (const auto& e : events()) {
            if (e.is<HostEvent::Warning>()) {
                warnings.push_back(e.describe());
            }
        }
        EXPECT_EQ(warnings, c.warnings);
        // The connection goes before the next round's freshSession() replaces the server it was
        // talking to.
        connection.reset();
        ASSERT_TRUE(waitEnded());
    }
}

TEST_F(EndingTest, EndBeforeTheSessionRequestReturnsNeverAnnouncesTheSession) {
    ScriptedReply reply;
    reply.status = 201;
    reply.body = SessionTestServer::credentialsJson();
    reply.delay = 300ms;
    session->setSessionReply(reply);
    connect();
    start();
    // end() has to run after the request has arrived and before its reply, which is held back for
    // 300 ms. This wait fixes the first half of that order.
    ASSERT_TRUE(session->server().waitUntil([&] { return session->server().requests().size() == 1; }));
    EXPECT_TRUE(run(connection->end()));
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(count<HostEvent::Created>(), 0u);
    EXPECT_EQ(count<HostEvent::Warning>(), 0u);
    // The late credentials are still used: a control channel is opened just to authenticate and
    // send "end", although no created event is emitted.
    auto control = session->socket("control");
    ASSERT_TRUE(control);
    auto messages = SessionTestServer::messages(*control);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].at("type"), "end");
    EXPECT_EQ(describedWithoutSnapshots(), (std::vector<std::string>{"connection(connecting)", "ended"}));
}

TEST_F(EndingTest, CancellingTheTaskThatAwaitsEndStillFinishesTheSession) {
    session->setAnswerEnd(false);  // end() waits its whole window for a confirmation
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    boost::asio::cancellation_signal cancel;
    std::promise<std::exception_ptr> outcome;
    // The completion handler takes an exception pointer and a bool because end() yields a bool.
    // Binding the slot to the handler is what lets the signal reach the running coroutine.
    boost::asio::co_spawn(
        main.context(), connection->end(),
        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, bool) { outcome.set_value(e); }));
    auto control = session->socket("control");
    // Once the server has "end", the coroutine is waiting for a confirmation that will not come,
    // so the cancellation lands inside that wait.
    ASSERT_TRUE(session->server().waitUntil([&] { return !SessionTestServer::messages(*control, "end").empty(); }));
    // A cancellation signal is not thread-safe, so it is emitted on the main io_context, where the
    // coroutine runs, and not from the test's thread.
    boost::asio::post(main.context(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
    auto done = outcome.get_future();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    // Only the awaiting task is cancelled. The connection carries on ending by itself, which the
    // single "ended" event below shows.
    EXPECT_TRUE(isCancellation(done.get()));
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(describedWithoutSnapshots().back(), "ended");
    EXPECT_EQ(count<HostEvent::Ended>(), 1u);
    // The session is over: nothing more is accepted.
    EXPECT_EQ(failureOf(connection->sendMessage("hi", MessageKind::text)), "Disconnected.");
}

TEST_F(EndingTest, EndBeforeStartEmitsOnlyEnded) {
    connect();
    // With no session there is nothing to confirm, so end() returns true at once. It also uses up
    // the connection: the later start() sends no request.
    EXPECT_TRUE(run(connection->end()));
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(described(), std::vector<std::string>{"ended"});
    start();
    EXPECT_TRUE(session->server().requests().empty());
    EXPECT_EQ(failureOf(connection->sendMessage("hi", MessageKind::text)), "Disconnected.");
}

TEST_F(EndingTest, CancelEmitsOnlyEndedAndLaterCallsAreRefused) {
    limits.closeGrace = 5s;  // time for the server to answer our close frame
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    // Events received so far are counted so that only those after cancel() are compared. The
    // comparison includes snapshots, so even one of these would fail it.
    auto before = events().size();
    run(connection->cancel());
    ASSERT_TRUE(waitEnded());
    auto list = described();
    EXPECT_EQ(std::vector<std::string>(list.begin() + static_cast<long>(before), list.end()),
              std::vector<std::string>{"ended"});
    // cancel() never asked the server to end the session, so a later end() has no confirmation to
    // report and returns false.
    EXPECT_FALSE(run(connection->end()));
    EXPECT_EQ(failureOf(connection->sendMessage("hi", MessageKind::text)), "Disconnected.");
    // The server is not told, but the socket is closed with 1001.
    auto control = session->socket("control");
    EXPECT_TRUE(SessionTestServer::messages(*control, "end").empty());
    ASSERT_TRUE(session->server().waitUntil([&] { return !control->isOpen(); }));
    EXPECT_EQ(control->clientCloseCode(), 1001);
}

TEST_F(EndingTest, NothingIsEmittedAfterEnded) {
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    auto control = session->socket("control");
    // Both messages are sent back to back. The first one finishes the session, so the error behind
    // it must not turn into a failure event as it would on a live channel.
    control->sendText(R"({"type":"ended"})");
    control->sendText(R"({"type":"error","code":"late"})");
    ASSERT_TRUE(waitEnded());
    // The stream is finished; a later end() changes nothing and emits nothing.
    EXPECT_TRUE(run(connection->end()));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(describedWithoutSnapshots().back(), "ended");
    EXPECT_EQ(count<HostEvent::Ended>(), 1u);
    EXPECT_EQ(count<HostEvent::Failure>(), 0u);
}

TEST_F(EndingTest, DestroyingTheConnectionFinishesTheStream) {
    connect();
    start();
    ASSERT_TRUE(waitConnected());
    // The socket is fetched before the reset so that the server's side can still be watched
    // afterwards. The consumer holds its own handle to the stream, so it can read the final
    // "ended" after the connection is gone.
    auto control = session->socket("control");
    connection.reset();
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(described().back(), "ended");
    ASSERT_TRUE(session->server().waitUntil([&] { return !control->isOpen(); }));
}

}  // namespace
}  // namespace vantorel::test
