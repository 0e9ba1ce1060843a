// The account calls against the loopback test server: request shape, the
// status rules (any 2xx for the exchange, only 200 and 401 for the account),
// the device token form, and the strict decoding of both replies.
#include "core/account/AccountClient.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "core/models/CoreError.h"
#include "core/net/NetClient.h"
#include "core/net/NetError.h"
#include "core/wire/DecodingError.h"
#include "tests/support/IoThread.h"
#include "tests/support/TestServer.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::ScriptedReply;
using test::TestServer;

// Checks account calls end to end: a test scripts the reply the local server will give, a fixture
// helper runs one client call and waits for it, and the test then looks at the value or exception
// and at the requests the server recorded. The reply has to be in place before the call. Bodies
// are often chosen so that one rule alone, such as the status, can decide the outcome.
ScriptedReply reply(int status, std::string body = {}) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

class AccountClientTest : public ::testing::Test {
protected:
    // The reply is captured by value, so each request gets the same answer until the next answer()
    // replaces it; the loops below swap it on each pass.
    void answer(ScriptedReply r) {
        server.onHttp([r](const RecordedRequest&) { return r; });
    }
    std::string exchange(std::string code = "one-time", std::string verifier = "verifier") {
        return io.run(accounts.exchangeDeviceCode(std::move(code), std::move(verifier)));
    }
    // The default token must pass the client's own format check, or no request would go out.
    // TransportFailuresPassUnchanged also searches the error text for this exact string, so change
    // both together.
    std::optional<DesktopAccount> account(std::string token = "device-token") {
        return io.run(accounts.account(std::move(token)));
    }
    // Keeps the exception alive past its handler, so one caller can compare it by value and
    // another by type alone.
    template <typename F>
    static std::exception_ptr failureOf(F&& f) {
        try {
            f();
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "no failure";
        return nullptr;
    }
    // Rethrowing brings back the exception's real type. The comparison is by value, so http(302)
    // does not pass for http(300).
    static void expectCoreError(const std::exception_ptr& e, const CoreError& expected) {
        try {
            std::rethrow_exception(e);
        } catch (const CoreError& error) {
            EXPECT_EQ(error, expected) << error.what();
        } catch (const std::exception& other) {
            ADD_FAILURE() << "other failure: " << other.what();
        }
    }
    static void expectDecodingError(const std::exception_ptr& e) {
        try {
            std::rethrow_exception(e);
        } catch (const DecodingError&) {
        } catch (const std::exception& other) {
            ADD_FAILURE() << "other failure: " << other.what();
        }
    }

    // Declaration order matters: http takes its strand from io, and accounts needs the server's
    // address and http. Destruction runs in reverse, so the IO thread goes last.
    test::IoThread io{"account.test"};
    TestServer server;
    NetClient http{io.strand(), NetLimits{.idleTimeout = 500ms, .resourceTimeout = 2s}};
    AccountClient accounts{ServerAddress(server.url()), http};
};

TEST_F(AccountClientTest, ExchangePostsCodeAndVerifierAsJsonAndReturnsTheToken) {
    answer(reply(200, R"({"token":"dev-123","other":1})"));
    EXPECT_EQ(exchange("c\"ode", "ver"), "dev-123");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/account/device/token");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_FALSE(requests[0].header("authorization"));
    // Both sides are parsed, so member order and spacing do not count. The quote inside the code
    // shows that the value is escaped, not pasted into the text.
    EXPECT_EQ(boost::json::parse(requests[0].body), boost::json::parse(R"({"code":"c\"ode","verifier":"ver"})"));
}

TEST_F(AccountClientTest, ExchangeAcceptsAny2xxAndFailsWithTheStatusOtherwise) {
    for (int status : {200, 201, 299}) {
        SCOPED_TRACE(status);
        answer(reply(status, R"({"token":"t"})"));
        EXPECT_EQ(exchange(), "t");
    }
    for (int status : {300, 302, 400, 401, 404, 500}) {
        SCOPED_TRACE(status);
        // The error replies carry a valid token, so a client that decoded before looking at the
        // status would return "t" here.
        auto r = reply(status, R"({"token":"t"})");
        r.headers = {{"Location", "/api/account/device/token"}};
        answer(r);
        // The server's record grows over the whole loop, so each pass compares with the count just
        // before its own call. Following the Location header would add two requests instead of
        // one.
        const std::size_t before = server.requests().size();
        expectCoreError(failureOf([&] { exchange(); }), CoreError::http(status));
        EXPECT_EQ(server.requests().size(), before + 1) << "a redirect is not followed";
    }
}

TEST_F(AccountClientTest, ExchangeRefusesTokensOutsidePrintableAsciiWithoutSpace) {
    answer(reply(200, R"({"token":"!~azAZ09"})"));
    EXPECT_EQ(exchange(), "!~azAZ09");
    // The doubled backslashes send JSON escapes, so each body is valid JSON and the bad character
    // appears only after decoding. That is why the error is invalidCredentials and not a decoding
    // failure. DEL (007f) lies just above '~', the last accepted character.
    for (const char* token : {"", "a b", "a\\tb", "\\u00e9t\\u00e9", "a\\u007fb", "tok\\n", "\\u0000"}) {
        SCOPED_TRACE(token);
        answer(reply(201, std::string(R"({"token":")") + token + "\"}"));
        expectCoreError(failureOf([&] { exchange(); }), CoreError::invalidCredentials());
    }
}

TEST_F(AccountClientTest, ExchangeReplyThatDoesNotDecodeIsADecodingFailure) {
    for (const char* body : {"", "not json", R"({"tok":"t"})", R"({"token":5})", R"(["t"])", R"({"token":null})",
                             "{\"token\":\"\xff\"}"}) {
        SCOPED_TRACE(body);
        answer(reply(200, body));
        expectDecodingError(failureOf([&] { exchange(); }));
    }
}

TEST_F(AccountClientTest, AccountSendsTheBearerTokenAndDecodesTheUser) {
    answer(reply(200, R"({"user":{"email":"host@example.org","name":"H"},"plan":"x"})"));
    EXPECT_EQ(account("tok-1"), DesktopAccount{"host@example.org"});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/account/me");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
    EXPECT_FALSE(requests[0].header("cookie"));
}

TEST_F(AccountClientTest, AccountStatusRules) {
    answer(reply(401, "not even json"));
    EXPECT_EQ(account(), std::nullopt) << "401 means the token is not accepted; the body is not read";
    // 201 and 204 fail here although the exchange accepts any 2xx. The body would decode, so only
    // the status can cause the failure.
    for (int status : {201, 204, 302, 403, 500}) {
        SCOPED_TRACE(status);
        answer(reply(status, R"({"user":{"email":"a@b"}})"));
        expectCoreError(failureOf([&] { account(); }), CoreError::http(status));
    }
}

TEST_F(AccountClientTest, AccountUserNullIsNoneAndMissingOrMalformedIsADecodingFailure) {
    answer(reply(200, R"({"user":null})"));
    EXPECT_EQ(account(), std::nullopt);
    // Only a null `user` member means no account; a missing member, a null email or a document
    // that is itself null must throw.
    for (const char* body : {"{}", R"({"user":{}})", R"({"user":{"email":null}})", R"({"user":"a@b"})",
                             R"({"user":{"email":7}})", "null", "[]", "{"}) {
        SCOPED_TRACE(body);
        answer(reply(200, body));
        expectDecodingError(failureOf([&] { account(); }));
    }
}

TEST_F(AccountClientTest, MalformedStoredTokenIsNeverSentAndCountsAsNotAccepted) {
    // This reply would yield an account, so a token that did get sent would show up as a value
    // instead of nullopt.
    answer(reply(200, R"({"user":{"email":"a@b"}})"));
    for (const char* token : {"", "abc\n", "abc\r\nX-Other: 1", "a b"}) {
        SCOPED_TRACE(token);
        EXPECT_EQ(account(token), std::nullopt);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountClientTest, TransportFailuresPassUnchanged) {
    ScriptedReply dropped;
    dropped.drop = true;
    answer(dropped);
    EXPECT_THROW(exchange(), NetError);
    EXPECT_THROW(account(), NetError);

    ScriptedReply stalled = reply(200, R"({"user":null})");
    stalled.delay = 3s;  // past the client's idle limit (shrunk for the test)
    answer(stalled);
    // A plain try block, because both the kind and the message are checked: the text must not
    // contain the token that was sent with the request.
    try {
        account();
        ADD_FAILURE() << "no failure";
    } catch (const NetError& e) {
        EXPECT_EQ(e.kind(), NetError::Kind::timedOut) << e.what();
        EXPECT_EQ(std::string(e.what()).find("device-token"), std::string::npos);
    }
}

}  // namespace
}  // namespace vantorel
