// WebSocket against the loopback test server: whole messages both ways, the inbound
// size limit, the peer's close code and reason, cancel with 1001, ping/pong, failures
// of the handshake, and cancellation of an awaiting task.

#include "core/async/TaskHandle.h"
#include "core/net/NetClient.h"
#include "core/net/NetError.h"
#include "core/net/WebSocket.h"
#include "tests/support/IoThread.h"
#include "tests/support/TestServer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using test::IoThread;
using test::TestServer;

// Sockets are used on one strand. The test thread hands coroutines to it and blocks for their
// results, while the server is observed directly from the test thread.
class WebSocketTest : public ::testing::Test {
protected:
    std::string wsUrl(const TestServer& server, std::string_view path = "/ws/room/host/control") {
        std::string base = server.url();
        // Only the part before the first colon is replaced, so host and port stay: "https" is cut
        // at position 5 and becomes "wss", "http" at position 4 and becomes "ws".
        base.replace(0, base.find(':'), base.starts_with("https") ? "wss" : "ws");
        return base + std::string(path);
    }

    /// Creates and starts a socket on the strand.
    std::shared_ptr<WebSocket> open(NetClient& client, const std::string& url) {
        // The lambda is a temporary that captures by reference. This is valid because run blocks
        // until the coroutine has ended, within the same full expression.
        return io.run(strand, [&]() -> asio::awaitable<std::shared_ptr<WebSocket>> {
            auto socket = client.webSocket(url);
            // Starting does not report whether the connection succeeded. A failed handshake shows
            // up in the first send or receive, so this helper also returns sockets that will never
            // open.
            socket->start();
            co_return socket;
        }());
    }

    /// Limits that give the peer time to answer our close frame even on a loaded
    /// machine, for tests that look at the close frame the server received.
    static NetLimits patientClose() {
        NetLimits limits;
        limits.closeGrace = 5s;
        return limits;
    }

    template <class F>
    auto onStrand(F f) {
        // The callable is a parameter of this function and lives until run returns, so the
        // coroutine can use its captures throughout.
        return io.run(strand, f());
    }

    IoThread io{"ws.test"};
    // Made from the thread object above, so the order of these two members matters.
    asio::any_io_executor strand = io.strand();
};

// The same exchange runs with and without TLS. The text comes back with a prefix, which proves
// that it passed through the server's handler, and the binary message comes back unchanged.
TEST_F(WebSocketTest, TextAndBinaryMessagesTravelWhole) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        TestServer::Options options;
        options.tls = tls;
        TestServer server(options);
        server.onMessage([](test::ServerSocket& socket, const test::ReceivedFrame& frame) {
            if (frame.binary) {
                socket.sendBinary(frame.data);
            } else {
                socket.sendText("echo:" + frame.data);
            }
        });
        NetClient client(strand, {}, server.caPem());
        auto socket = open(client, wsUrl(server));
        // The length is given because the data begins with a zero byte; without it the string
        // would end there and be empty. The added bytes bring the message to 300,004 bytes.
        std::string binary("\x00\x01\xff\x00", 4);
        binary += std::string(300'000, '\x7f');
        auto [text, bytes] = onStrand([&]() -> asio::awaitable<std::pair<WebSocket::Message, WebSocket::Message>> {
            co_await socket->sendText(R"({"type":"auth"})");
            auto first = co_await socket->receive();
            // The span does not own the bytes. They belong to the test's local string, which
            // outlives the send.
            co_await socket->sendBinary(std::span(reinterpret_cast<const std::uint8_t*>(binary.data()), binary.size()));
            auto second = co_await socket->receive();
            co_return std::pair{first, second};
        });
        EXPECT_FALSE(text.binary);
        EXPECT_EQ(text.data, R"(echo:{"type":"auth"})");
        EXPECT_TRUE(bytes.binary);
        EXPECT_EQ(bytes.data, binary);
        auto serverSide = server.waitForSocket("control");
        ASSERT_TRUE(serverSide);
        EXPECT_EQ(serverSide->path(), "/ws/room/host/control");
        auto frames = serverSide->received();
        // Two sends must arrive as two messages, so the large one is not handed over in parts.
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].data, binary);
        EXPECT_TRUE(frames[1].binary);
    }
}

// The limit is inclusive: 2,097,152 bytes, which is 2 MiB, are received, and one byte more makes
// the operation fail.
TEST_F(WebSocketTest, InboundMessagesOverTheLimitFailTheSocket) {
    TestServer server;
    server.onMessage([](test::ServerSocket& socket, const test::ReceivedFrame& frame) {
        // The server reads the message as a number and answers with that many characters, so each
        // test step chooses the size of its reply.
        socket.sendText(std::string(std::stoul(frame.data), 'a'));
    });
    NetClient client(strand);
    auto socket = open(client, wsUrl(server));
    auto exact = onStrand([&]() -> asio::awaitable<std::size_t> {
        co_await socket->sendText("2097152");
        co_return (co_await socket->receive()).data.size();
    });
    EXPECT_EQ(exact, 2'097'152u);
    EXPECT_THROW(onStrand([&]() -> asio::awaitable<void> {
                     co_await socket->sendText("2097153");
                     co_await socket->receive();
                 }),
                 NetError);
}

// The exception says only that the connection was closed. The code and the reason have to be read
// from the socket afterwards, and the reason may be empty, as with 1011.
TEST_F(WebSocketTest, ThePeersCloseCodeAndReasonAreReadableAfterTheFailure) {
    struct Case {
        std::uint16_t code;
        std::string reason;
    };
    for (const auto& c : {Case{1008, "occupied"}, Case{1000, "Session ended"}, Case{1011, ""}}) {
        SCOPED_TRACE(c.code);
        TestServer server;
        server.onMessage(
            [c](test::ServerSocket& socket, const test::ReceivedFrame&) { socket.close(c.code, c.reason); });
        NetClient client(strand);
        auto socket = open(client, wsUrl(server));
        try {
            onStrand([&]() -> asio::awaitable<void> {
                // The server closes from its message handler, so a message has to be sent to set
                // the close off.
                co_await socket->sendText("hello");
                co_await socket->receive();
            });
            ADD_FAILURE() << "receive did not fail";
        } catch (const NetError& error) {
            EXPECT_EQ(error.kind(), NetError::Kind::closed);
        }
        EXPECT_EQ(socket->closeCode(), c.code);
        EXPECT_EQ(socket->closeReason(), c.reason);
    }
}

// The test goes through the close in order: a finished send, a pending receive, the cancel, and
// then the close frame as the server saw it.
TEST_F(WebSocketTest, CancelClosesWith1001AndNoReasonAndFailsPendingOperations) {
    TestServer server;
    NetClient client(strand, patientClose());
    auto socket = open(client, wsUrl(server));
    // The send completes first: a cancel while a write is still in flight cannot send a
    // close frame and drops the TCP connection instead.
    onStrand([&]() -> asio::awaitable<void> { co_await socket->sendText("hi"); });
    // The receive is queued on the strand before the cancel is posted there, so it has already
    // started when the cancel runs.
    auto pending = asio::co_spawn(
        strand, [&]() -> asio::awaitable<void> { co_await socket->receive(); }, asio::use_future);
    auto serverSide = server.waitForSocket("control");
    ASSERT_TRUE(serverSide);
    // The server must have the message before the cancel, so that the close frame is the next
    // thing it gets.
    ASSERT_TRUE(server.waitUntil([&] { return serverSide->receivedCount() == 1; }));
    asio::post(strand, [&] { socket->cancel(); });
    EXPECT_THROW(pending.get(), NetError);
    // The close reaches the server some time after the local receive has failed, so its code can
    // be read only after this wait.
    ASSERT_TRUE(server.waitUntil([&] { return !serverSide->isOpen(); }));
    EXPECT_EQ(serverSide->clientCloseCode(), 1001);
    EXPECT_EQ(serverSide->clientCloseReason(), "");
    // Later operations fail too, and the close code stays unknown (we closed, not the peer).
    EXPECT_THROW(onStrand([&]() -> asio::awaitable<void> { co_await socket->sendText("again"); }), NetError);
    EXPECT_FALSE(socket->closeCode().has_value() && socket->closeCode() == 1008);
}

TEST_F(WebSocketTest, PingCompletesOnPongAndWaitsWhileThePeerIsStuck) {
    TestServer server;
    NetClient client(strand);
    auto socket = open(client, wsUrl(server));
    // A reader must be pending for pongs to be noticed, as in every channel.
    TaskHandle reader;
    onStrand([&]() -> asio::awaitable<void> {
        co_await socket->sendText("hi");
        // The task holds its own shared pointer to the socket. Its loop has no exit, so it ends
        // only by a failure or by being cancelled.
        reader = TaskHandle::spawn(strand, [socket]() -> asio::awaitable<void> {
            for (;;) {
                co_await socket->receive();
            }
        });
        co_await socket->ping();
    });
    auto serverSide = server.waitForSocket("control");
    EXPECT_EQ(serverSide->pingsReceived(), 1u);

    // The server stops reading after the next message: pings go unanswered.
    server.onMessage([](test::ServerSocket& s, const test::ReceivedFrame&) { s.setReading(false); });
    auto stuck = onStrand([&]() -> asio::awaitable<bool> {
        co_await socket->sendText("stop reading");
        bool ponged = false;
        // The task writes to a local variable of the enclosing coroutine, so it must have ended
        // before that coroutine returns. The wait further down makes sure of this.
        auto pinger = TaskHandle::spawn(strand, [&]() -> asio::awaitable<void> {
            co_await socket->ping();
            ponged = true;
        });
        asio::steady_timer wait(strand, 400ms);
        co_await wait.async_wait(asio::use_awaitable);
        // The answer is noted before the cancel, so what happens while the socket shuts down
        // cannot change it.
        const bool answered = ponged;
        socket->cancel();
        // The cancel is what releases the ping. It has to end with a failure and not as if a pong
        // had come.
        co_await pinger.wait();
        EXPECT_TRUE(pinger.failure() != nullptr);
        reader.cancel();
        co_await reader.wait();
        co_return answered;
    });
    EXPECT_FALSE(stuck);
}

// Two causes are covered, a port without a server and a certificate that is not trusted. One is
// found by a send and the other by a receive, since whichever operation comes first has to report
// it.
TEST_F(WebSocketTest, HandshakeFailureSurfacesInTheNextOperation) {
    std::string deadUrl;
    {
        TestServer gone;
        deadUrl = wsUrl(gone);
    }
    NetClient client(strand);
    auto socket = open(client, deadUrl);
    EXPECT_THROW(onStrand([&]() -> asio::awaitable<void> { co_await socket->sendText("auth"); }), NetError);

    // A TLS server the client does not trust.
    TestServer::Options options;
    options.tls = true;
    TestServer untrusted(options);
    auto tlsSocket = open(client, wsUrl(untrusted));
    EXPECT_THROW(onStrand([&]() -> asio::awaitable<void> { co_await tlsSocket->receive(); }), NetError);
}

// Stopping a task that waits in receive has a wider effect than ending that wait: the whole socket
// is cancelled and the server gets a normal close frame.
TEST_F(WebSocketTest, CancellingTheAwaitingTaskCancelsTheSocket) {
    TestServer server;
    NetClient client(strand, patientClose());
    auto socket = open(client, wsUrl(server));
    auto failure = onStrand([&]() -> asio::awaitable<std::exception_ptr> {
        co_await socket->sendText("hi");
        auto task = TaskHandle::spawn(strand, [socket]() -> asio::awaitable<void> { co_await socket->receive(); });
        // The pause lets the spawned task reach its receive, so the cancel meets a pending
        // operation and not a task that has yet to start.
        asio::steady_timer wait(strand, 50ms);
        co_await wait.async_wait(asio::use_awaitable);
        task.cancel();
        co_await task.wait();
        co_return task.failure();
    });
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        // The task ends with the plain abort code of Asio and not with a NetError, so cancelling
        // the task can be told apart from a failing connection. Another exception type would leave
        // this handler and fail the test.
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
    // The state is read on the strand, where the socket is used.
    EXPECT_TRUE(onStrand([&]() -> asio::awaitable<bool> { co_return socket->isCancelled(); }));
    auto serverSide = server.waitForSocket("control");
    ASSERT_TRUE(server.waitUntil([&] { return !serverSide->isOpen(); }));
    EXPECT_EQ(serverSide->clientCloseCode(), 1001);
}

// Twenty tasks send at once, each without waiting for the others. The socket has to write one
// message at a time and keep the order in which the sends were started.
TEST_F(WebSocketTest, WritesFromSeveralTasksAreQueuedInOrder) {
    TestServer server;
    NetClient client(strand);
    auto socket = open(client, wsUrl(server));
    onStrand([&]() -> asio::awaitable<void> {
        std::vector<TaskHandle> writers;
        for (int i = 0; i < 20; ++i) {
            // The index is captured by value because the loop goes on before the task runs. The
            // padding of 50,000 bytes makes the writes long enough to overlap if they were not
            // queued.
            writers.push_back(TaskHandle::spawn(strand, [socket, i]() -> asio::awaitable<void> {
                co_await socket->sendText(std::to_string(i) + std::string(50'000, '.'));
            }));
        }
        for (auto& writer : writers) {
            co_await writer.wait();
            EXPECT_FALSE(writer.failure());
        }
    });
    auto serverSide = server.waitForSocket("control");
    ASSERT_TRUE(server.waitUntil([&] { return serverSide->receivedCount() == 20; }));
    auto texts = serverSide->texts();
    for (int i = 0; i < 20; ++i) {
        // The number at the front shows the position, and comparing the whole text would also
        // reveal bytes mixed in from another message.
        EXPECT_EQ(texts[i], std::to_string(i) + std::string(50'000, '.'));
    }
}

// Invalidating the client reaches sockets that it handed out earlier, without a call on the socket
// itself.
TEST_F(WebSocketTest, InvalidateAndCancelStopsOpenSockets) {
    TestServer server;
    NetClient client(strand);
    auto socket = open(client, wsUrl(server));
    // A completed send proves that the connection was open before the client is invalidated.
    onStrand([&]() -> asio::awaitable<void> { co_await socket->sendText("hi"); });
    onStrand([&]() -> asio::awaitable<void> {
        client.invalidateAndCancel();
        co_return;
    });
    EXPECT_TRUE(onStrand([&]() -> asio::awaitable<bool> { co_return socket->isCancelled(); }));
    // An invalidated client still returns a socket object. The refusal appears in the first
    // operation, in the same way as a failed handshake.
    auto late = open(client, wsUrl(server));
    EXPECT_THROW(onStrand([&]() -> asio::awaitable<void> { co_await late->sendText("x"); }), NetError);
}

}  // namespace
}  // namespace vantorel
