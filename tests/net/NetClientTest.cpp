// NetClient's HTTP requests against the loopback test server: replies of any status
// passed through unchanged, no redirects, TLS verification, the client's time limits
// and invalidateAndCancel.

#include "core/net/NetClient.h"
#include "core/net/NetError.h"
#include "tests/support/IoThread.h"
#include "tests/support/TestServer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <future>

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test::IoThread;
using test::ScriptedReply;
using test::TestServer;

// The long default keeps the request's own timeout out of the way, so a test that sets client
// limits measures those limits. Other fields keep their defaults until a test changes them.
HttpRequest get(std::string url, std::chrono::milliseconds timeout = 60s) {
    HttpRequest request;
    request.url = std::move(url);
    request.timeout = timeout;
    return request;
}

ScriptedReply reply(int status, std::string body = {}) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Nothing reaches the client during the delay. Tests choose it longer than the limit they check,
// so the "late" body should never be seen.
ScriptedReply delayed(std::chrono::milliseconds delay) {
    ScriptedReply r = reply(200, "late");
    r.delay = delay;
    return r;
}

// The body is one repeated letter, so its length alone tells whether a slowly sent reply arrived
// complete.
ScriptedReply trickled(std::size_t bytes, std::chrono::milliseconds pause) {
    ScriptedReply r = reply(200, std::string(bytes, 'y'));
    r.trickle = pause;
    return r;
}

TestServer::Options tlsOptions() {
    TestServer::Options options;
    options.tls = true;
    return options;
}

// The test thread blocks while the client's coroutine runs on the thread owned by the fixture.
// Clients and servers are locals of each test and are therefore destroyed before that thread's
// object.
class NetClientTest : public ::testing::Test {
protected:
    HttpResponse send(NetClient& client, HttpRequest request) { return io.run(client.request(std::move(request))); }
    // Turns the expected exception into a value, so that a test can check its kind and text. An
    // exception of another type is not caught here and fails the test.
    NetError sendExpectingFailure(NetClient& client, HttpRequest request) {
        try {
            send(client, std::move(request));
        } catch (const NetError& error) {
            return error;
        }
        // The failure is recorded before the placeholder is returned, so the test fails even if
        // the placeholder happens to match what the caller expects.
        ADD_FAILURE() << "request did not fail";
        return NetError(NetError::Kind::transport, "none");
    }

    IoThread io{"net.test"};
};

// Both sides are checked: what the server recorded and what the client returned. Header names are
// looked up in lower case although they were sent in mixed case, so the lookup must ignore case.
TEST_F(NetClientTest, PostSendsMethodHeadersAndBodyAndReturnsTheReply) {
    TestServer server;
    server.onHttp([](const test::RecordedRequest&) {
        auto r = reply(201, R"({"ok":true})");
        r.headers = {{"X-Answer", "42"}};
        return r;
    });
    NetClient client(io.strand());
    HttpRequest post = get(server.url() + "/api/sessions");
    post.method = "POST";
    post.headers = {{"Authorization", "Bearer abc"}, {"Content-Type", "application/json"}};
    post.body = R"({"code":"x"})";
    auto response = send(client, post);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"ok":true})");
    EXPECT_EQ(response.header("x-answer"), "42");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/sessions");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer abc");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"code":"x"})");
    EXPECT_FALSE(requests[0].header("cookie").has_value());
}

// An error status is an ordinary reply and not an exception; the caller has to look at the status
// itself. Each reply also carries a Location and a Set-Cookie header, to tempt a client that
// follows redirects or stores cookies.
TEST_F(NetClientTest, EveryStatusIsTheFinalReplyAndRedirectsAreNotFollowed) {
    for (int status : {200, 204, 302, 307, 401, 404, 500}) {
        SCOPED_TRACE(status);
        // A new server for each status starts with an empty list of requests, which the count
        // below relies on.
        TestServer server;
        server.onHttp([status](const test::RecordedRequest&) {
            auto r = reply(status);
            r.headers = {{"Location", "/elsewhere"}, {"Set-Cookie", "a=b"}};
            return r;
        });
        NetClient client(io.strand());
        auto response = send(client, get(server.url() + "/api/account/me"));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.header("location"), "/elsewhere");
        // A second request carries no cookie from the first.
        send(client, get(server.url() + "/again"));
        auto requests = server.requests();
        // Two calls must give exactly two requests. A client that followed the 302 or 307 would
        // have asked for /elsewhere too and raised the count.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].target, "/again");
        EXPECT_FALSE(requests[1].header("cookie").has_value());
    }
}

// The same server is reached by two clients that differ only in the extra CA, so the CA alone
// decides between success and failure.
TEST_F(NetClientTest, HttpsVerifiesTheServerAgainstTheTrustedCa) {
    TestServer server(tlsOptions());
    server.onHttp([](const test::RecordedRequest&) { return reply(200, "secure"); });

    NetClient trusting(io.strand(), {}, server.caPem());
    EXPECT_EQ(send(trusting, get(server.url() + "/x")).body, "secure");

    // Without the test CA the system store does not know the server.
    NetClient plain(io.strand());
    auto error = sendExpectingFailure(plain, get(server.url() + "/x"));
    EXPECT_EQ(error.kind(), NetError::Kind::transport);
    // A refused connection has the same error kind, so the text is needed to show that the
    // handshake was what failed.
    EXPECT_NE(std::string(error.what()).find("TLS handshake"), std::string::npos) << error.what();
}

// The client has the right CA in both requests. The first fails and the second succeeds on the
// same certificate, which leaves the name in the URL as the only difference.
TEST_F(NetClientTest, HttpsChecksTheHostName) {
    auto options = tlsOptions();
    options.certificateName = "other.test";
    TestServer server(options);
    server.onHttp([](const test::RecordedRequest&) { return reply(200, "secure"); });
    NetClient client(io.strand(), {}, server.caPem());
    // The certificate is valid and trusted but names another host.
    auto error = sendExpectingFailure(client, get(server.url() + "/x"));
    EXPECT_NE(std::string(error.what()).find("TLS handshake"), std::string::npos) << error.what();
    // Its 127.0.0.1 entry matches when the URL uses the address.
    EXPECT_EQ(send(client, get("https://127.0.0.1:" + std::to_string(server.port()) + "/x")).body, "secure");
}

// Three separate limits end in the same error kind and the same text, so a caller cannot tell from
// the error which one ran out.
TEST_F(NetClientTest, TimeLimitsFailTheRequest) {
    struct Case {
        const char* name;
        NetLimits limits;
        std::chrono::milliseconds requestTimeout;
        ScriptedReply reply;
    };
    // Silence of 200 ms ends this request long before the reply is due after 3 s, and its own
    // limit of 60 s plays no part.
    NetLimits idle;
    idle.idleTimeout = 200ms;
    // The idle limit is the longer one on purpose. Data arrives with pauses of 50 ms, far below
    // 1,000 ms, so only the 600 ms limit on the whole transfer can end the request.
    NetLimits whole;
    whole.idleTimeout = 1000ms;
    whole.resourceTimeout = 600ms;
    const Case cases[] = {
        {"no data within the idle limit", idle, 60s, delayed(3s)},
        {"whole transfer over its limit while data trickles in", whole, 60s, trickled(60, 50ms)},
        {"the request's own limit", NetLimits{}, 300ms, delayed(3s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.onHttp([scripted = c.reply](const test::RecordedRequest&) { return scripted; });
        NetClient client(io.strand(), c.limits);
        const auto started = std::chrono::steady_clock::now();
        auto error = sendExpectingFailure(client, get(server.url() + "/slow", c.requestTimeout));
        EXPECT_EQ(error.kind(), NetError::Kind::timedOut);
        EXPECT_STREQ(error.what(), "The request timed out.");
        // The bound lies below the 3 s delay of the held-back replies, so the failure must have
        // come from a limit and not from waiting for the server. The margin allows for a slow
        // machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    }
}

// Pauses of 30 ms stay well below the idle limit of 500 ms, and the pieces must be joined into one
// body.
TEST_F(NetClientTest, ATrickledReplyWithinTheLimitsSucceeds) {
    TestServer server;
    server.onHttp([](const test::RecordedRequest&) { return trickled(10, 30ms); });
    NetLimits limits;
    limits.idleTimeout = 500ms;
    NetClient client(io.strand(), limits);
    EXPECT_EQ(send(client, get(server.url() + "/")).body, std::string(10, 'y'));
}

// A dropped connection, a reply that is not HTTP and a refused connection all give the transport
// kind. For the unsupported scheme only the exception type is fixed, not its kind.
TEST_F(NetClientTest, TransportFailuresAreNetErrors) {
    TestServer server;
    server.onHttp([](const test::RecordedRequest& request) {
        ScriptedReply r;
        if (request.target == "/drop") {
            r.drop = true;
        } else {
            r.raw = std::string("this is not HTTP\r\n\r\n");
        }
        return r;
    });
    NetClient client(io.strand());
    EXPECT_EQ(sendExpectingFailure(client, get(server.url() + "/drop")).kind(), NetError::Kind::transport);
    EXPECT_EQ(sendExpectingFailure(client, get(server.url() + "/garbage")).kind(), NetError::Kind::transport);
    // Nothing listens on the port of a server that is gone.
    std::uint16_t deadPort;
    {
        // The port is read while the server lives and used after the inner block has destroyed it.
        TestServer gone;
        deadPort = gone.port();
    }
    auto refused = sendExpectingFailure(client, get("http://127.0.0.1:" + std::to_string(deadPort) + "/"));
    EXPECT_EQ(refused.kind(), NetError::Kind::transport);
    EXPECT_THROW(send(client, get("ftp://127.0.0.1/")), NetError);
}

// The body of 2,000 bytes is twice the limit. The request fails as a whole with its own error
// kind, and no shortened body is returned despite the status of 200.
TEST_F(NetClientTest, ReplyBodyOverTheLimitFails) {
    TestServer server;
    server.onHttp([](const test::RecordedRequest&) { return reply(200, std::string(2000, 'z')); });
    NetLimits limits;
    limits.maxResponseBody = 1000;
    NetClient client(io.strand(), limits);
    EXPECT_EQ(sendExpectingFailure(client, get(server.url() + "/")).kind(), NetError::Kind::tooLarge);
}

// Invalidation is final for the client: it ends the request that is waiting and makes each later
// one fail with the same kind.
TEST_F(NetClientTest, InvalidateAndCancelStopsARequestInFlightAndLaterOnes) {
    TestServer server;
    server.onHttp([](const test::RecordedRequest&) { return delayed(10s); });
    auto strand = io.strand();
    NetClient client(strand);
    // A future is used because the fixture's send would block this thread, which still has to
    // cancel the request.
    auto pending = boost::asio::co_spawn(strand, client.request(get(server.url() + "/slow")), boost::asio::use_future);
    // Waiting until the server has recorded the request makes sure that it is in flight when the
    // cancel comes, and not merely queued.
    ASSERT_TRUE(server.waitUntil([&] { return server.requests().size() == 1; }));
    // The call is posted to the strand on which the client works, so it cannot run at the same
    // time as the request's own handlers.
    boost::asio::post(strand, [&] { client.invalidateAndCancel(); });
    try {
        // The future rethrows the exception that ended the coroutine.
        pending.get();
        ADD_FAILURE() << "request did not fail";
    } catch (const NetError& error) {
        EXPECT_EQ(error.kind(), NetError::Kind::invalidated);
    }
    EXPECT_EQ(sendExpectingFailure(client, get(server.url() + "/")).kind(), NetError::Kind::invalidated);
}

TEST_F(NetClientTest, RequestCanBeAwaitedFromAnotherExecutor) {
    TestServer server;
    server.onHttp([](const test::RecordedRequest&) { return reply(200, "hi"); });
    // Declared before the client, so this thread outlives the client that works on its strand.
    IoThread network("net.network");
    NetClient client(network.strand());
    // The coroutine runs on `io` and resumes there after the request ran on `network`.
    auto result = io.run([&]() -> boost::asio::awaitable<std::pair<std::string, bool>> {
        auto response = co_await client.request(get(server.url() + "/"));
        // This is evaluated after the await, so it reports the thread on which the coroutine
        // resumed. It would be false if the coroutine had gone on running on the network thread.
        co_return std::pair{response.body, io.context().get_executor().running_in_this_thread()};
    }());
    EXPECT_EQ(result.first, "hi");
    EXPECT_TRUE(result.second);
}

}  // namespace
}  // namespace vantorel
