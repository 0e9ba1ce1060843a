// The HTTP surface over real loopback sockets: sign-in page and redirect,
// the PKCE device-code exchange, bearer checks, session creation and its
// bounds, Host checks, and TLS.
#include "server/PasswordHash.h"
#include "server/SqliteAccountStore.h"
#include "tests/server/RawClient.h"
#include "tests/server/ServerFixture.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace vantorel::server::testing {
namespace {

namespace json = boost::json;

// Adds nothing to the fixture and exists to give these cases their suite name. The cases call
// startServer themselves, because some of them change the configuration first and a change made
// after the start would come too late.
class ServerHttp : public ServerFixture {};

// Returns the reply unchecked, so the same helper serves the accepted exchange and the refused
// ones. Serializing a JSON object instead of joining strings keeps the body well formed whatever
// characters a caller passes.
HttpReply exchange(std::uint16_t port, const std::string& code, const std::string& verifier) {
    json::object body;
    body["code"] = code;
    body["verifier"] = verifier;
    return httpRequest(port, "POST", "/api/account/device/token", {{"Content-Type", "application/json"}},
                       json::serialize(body));
}

TEST_F(ServerHttp, SignInPageChecksItsParameters) {
    startServer(defaultConfig());
    // Ends in an open "port=", so a case appends the port text and, where wanted, further
    // parameters after it.
    const std::string good = std::string("/account?challenge=") + challenge + "&port=";
    auto page = httpRequest(port(), "GET", good + "49152");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(challenge), std::string::npos);
    EXPECT_NE(page.body.find("Development mode"), std::string::npos);
    // The form's POST is answered with a redirect to the app's loopback port, and some browsers
    // apply form-action to that redirect too. With 'self' alone they would block the last step of
    // the sign-in.
    EXPECT_NE(page.header("content-security-policy").find("form-action 'self' http://127.0.0.1:*"), std::string::npos);
    // The ports 0 and 65536 lie just outside 1 to 65535. The others are a leading zero, a sign,
    // trailing text and an empty value, then a short or absent challenge, a repeated parameter, an
    // unknown one, and a valid challenge followed by an encoded "<", which must not reach the
    // page.
    for (const std::string& bad : {
             good + "0",
             good + "65536",
             good + "080",
             good + "-1",
             good + "1x",
             good,
             std::string("/account?challenge=short&port=80"),
             std::string("/account?port=80"),
             good + "80&port=81",
             good + "80&extra=1",
             std::string("/account?challenge=") + challenge + "%3C&port=80",
         }) {
        EXPECT_EQ(httpRequest(port(), "GET", bad).status, 400) << bad;
    }
}

TEST_F(ServerHttp, TheAppsStateGoesFromTheSignInPageToTheRedirect) {
    startServer(defaultConfig());
    const std::string state = "7-_abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 43 base64url characters
    // Ends in an open "state=", so this string by itself is the case of a state that is present
    // but empty.
    const std::string good = std::string("/account?challenge=") + challenge + "&port=5000&state=";
    auto page = httpRequest(port(), "GET", good + state);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<input type=\"hidden\" name=\"state\" value=\"" + state + "\">"), std::string::npos);
    // Starting from the valid 43 characters, substr(1) gives 42, one too few, and 129 characters
    // are too many. The other cases are an empty state, one with an encoded "<" after it, and a
    // valid state given twice.
    for (const std::string& bad : {good, good + state.substr(1), good + state + "%3C", good + state + "&state=" + state,
                                   good + std::string(129, 'a')}) {
        EXPECT_EQ(httpRequest(port(), "GET", bad).status, 400) << bad.size() << " " << bad;
    }
    const std::map<std::string, std::string> form{{"Content-Type", "application/x-www-form-urlencoded"}};
    const std::string fields = std::string("challenge=") + challenge + "&port=5000&email=host@example.com";
    // The form carries it back; the redirect names it after the code.
    auto signedIn = httpRequest(port(), "POST", "/account", form, fields + "&state=" + state);
    ASSERT_EQ(signedIn.status, 303);
    const std::string location = signedIn.header("location");
    EXPECT_TRUE(location.starts_with("http://127.0.0.1:5000/callback?code=")) << location;
    EXPECT_TRUE(location.ends_with("&state=" + state)) << location;
    // The exact length shows that nothing else stands between the code and the state: 36
    // characters of prefix, 43 of code, 7 for "&state=" and 43 of state make 129.
    EXPECT_EQ(location.size(), std::string("http://127.0.0.1:5000/callback?code=").size() + 43 + 7 + state.size());
    // The POST has to check the state itself, since a client can send the form without having
    // loaded the page. The value decodes to "<x>".
    EXPECT_EQ(httpRequest(port(), "POST", "/account", form, fields + "&state=%3Cx%3E").status, 400);
    // An app that sends no state (before it existed) gets the redirect without one.
    auto old = httpRequest(port(), "POST", "/account", form, fields);
    ASSERT_EQ(old.status, 303);
    EXPECT_EQ(old.header("location").find("state"), std::string::npos);
}

TEST_F(ServerHttp, RoomsCarryTheInstanceNameAndTheirSocketsOpenUnderIt) {
    auto config = defaultConfig();
    // Has to be set before startServer, which takes the configuration.
    config.instanceId = "east2";
    startServer(config);
    const auto token = deviceToken();
    for (int i = 0; i < 3; ++i) {
        const auto session = createSession(token);
        ASSERT_TRUE(session.roomId.starts_with("east2-")) << session.roomId;
        // Dropping 6 characters removes "east2-", five for the name and one for the dash. The
        // remaining 22 base64url characters are enough for 16 bytes without padding.
        EXPECT_TRUE(isBase64UrlToken(session.roomId.substr(6), 22, 22)) << session.roomId;
        json::object reply;
        // The first answer on the socket lands in reply. A "snapshot" means the room was found
        // under its prefixed name and the token was accepted; a refusal would have the type
        // "error".
        auto host = hostSocket(session, "control", "c1", &reply);
        EXPECT_EQ(reply["type"].as_string(), "snapshot") << json::serialize(reply);
        auto helper = helperSocket(session, true, &reply);
        EXPECT_EQ(reply["type"].as_string(), "snapshot") << json::serialize(reply);
    }
}

TEST_F(ServerHttp, PkceExchangeWithTheRfcVectorYieldsAWorkingToken) {
    startServer(defaultConfig());
    const std::string code = signInCode("host@example.com");
    // 32 bytes in base64url without padding take 43 characters.
    EXPECT_EQ(code.size(), 43u);
    auto reply = exchange(port(), code, verifier);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string token(reply.json().at("token").as_string());
    // The body holds a bearer token, so no cache may keep a copy of it.
    EXPECT_EQ(reply.header("cache-control"), "no-store");

    // Using the token shows more than its presence in the reply: it must lead back to the account
    // that signed in.
    auto me = httpRequest(port(), "GET", "/api/account/me", {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json().at("user").at("email").as_string(), "host@example.com");

    // The code is spent.
    EXPECT_EQ(exchange(port(), code, verifier).status, 400);
}

TEST_F(ServerHttp, ExchangeRefusals) {
    startServer(defaultConfig());
    // A wrong verifier spends the code.
    const std::string code = signInCode("host@example.com");
    // 43 characters is a valid verifier length, so this one passes the format check and fails on
    // the comparison with the challenge. That is why the error is invalid_grant, not
    // invalid_request.
    auto wrong = exchange(port(), code, std::string(43, 'a'));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json().at("error").as_string(), "invalid_grant");
    // Even the right verifier fails now. If a wrong guess left the code usable, a holder of the
    // code could go on trying verifiers.
    EXPECT_EQ(exchange(port(), code, verifier).status, 400);

    // Malformed requests.
    EXPECT_EQ(exchange(port(), "short", verifier).json().at("error").as_string(), "invalid_request");
    // A newly issued code leaves the verifier as the one thing wrong with this request.
    EXPECT_EQ(exchange(port(), signInCode("a@b.c"), "short").status, 400);
    // Valid JSON, but an array where an object is expected; it has to end in a 400, not in a
    // failed member lookup.
    EXPECT_EQ(
        httpRequest(port(), "POST", "/api/account/device/token", {{"Content-Type", "application/json"}}, "[1]").status,
        400);
    // The body "{}" lacks both fields, so the 415 also shows that the content type is judged
    // before the body.
    EXPECT_EQ(httpRequest(port(), "POST", "/api/account/device/token", {{"Content-Type", "text/plain"}}, "{}").status,
              415);
    EXPECT_EQ(httpRequest(port(), "GET", "/api/account/device/token").status, 405);
}

TEST_F(ServerHttp, BearerTokenIsRequired) {
    startServer(defaultConfig());
    // No header at all, an unknown token, another scheme, and the right scheme with an empty
    // token. All four must get the same answer from both endpoints.
    for (const auto& headers : std::vector<std::map<std::string, std::string>>{{},
                                                                               {{"Authorization", "Bearer nope"}},
                                                                               {{"Authorization", "Basic abc"}},
                                                                               {{"Authorization", "Bearer "}}}) {
        auto sessions = httpRequest(port(), "POST", "/api/sessions", headers);
        EXPECT_EQ(sessions.status, 401);
        // HTTP requires a 401 to name the scheme the client should use.
        EXPECT_EQ(sessions.header("www-authenticate"), "Bearer");
        EXPECT_EQ(httpRequest(port(), "GET", "/api/account/me", headers).status, 401);
    }
}

TEST_F(ServerHttp, SessionCredentialsAreRandomAndValid) {
    startServer(defaultConfig());
    const std::string token = deviceToken();
    // Sent directly, not through createSession, so that the status and the raw JSON can be
    // checked.
    auto reply = httpRequest(port(), "POST", "/api/sessions", {{"Authorization", "Bearer " + token}});
    ASSERT_EQ(reply.status, 201);
    auto body = json::parse(reply.body);
    // An assertion, not an expectation, because serverNow is dereferenced further down.
    ASSERT_TRUE(body.as_object().at("serverNow").is_int64());
    auto a = SessionCredentials::fromJson(body);
    a.validate();
    auto b = createSession(token);
    EXPECT_NE(a.roomId, b.roomId);
    EXPECT_NE(a.hostToken, b.hostToken);
    EXPECT_NE(a.hostToken, a.helperToken);
    // A base64url character carries 6 bits: 22 give 132, while 21 would give 126 and fall short.
    EXPECT_GE(a.hostToken.size(), 22u);  // at least 128 bits
    // The lifetime is measured against the server's time from the same reply, so the test's own
    // clock plays no part. The 2'000 leaves room for the two values being taken at slightly
    // different moments.
    EXPECT_NEAR(a.expiresAt - static_cast<double>(*a.serverNow), 3'600'000, 2'000);
}

TEST_F(ServerHttp, AccountRoomLimitEndsTheOldestIdleRoomFirst) {
    auto config = defaultConfig();
    config.limits.maxRoomsPerAccount = 2;
    startServer(config);
    const std::string token = deviceToken();
    auto first = createSession(token);
    auto second = createSession(token);
    // The variable keeps the second room's host connected to the end of the test. Without it that
    // room would count as idle and the last request could end it instead of being refused.
    auto host = hostSocket(second, "control", "client-2");
    auto third = createSession(token);  // ends `first`, which has no host
    json::object refused;
    // The creation of the third room succeeded by ending this one, so its host token, valid a
    // moment ago, is now answered with an error.
    auto late = hostSocket(first, "control", "client-1", &refused);
    EXPECT_EQ(refused.at("code").as_string(), "unavailable");
    auto hosted = hostSocket(third, "control", "client-3");
    // Both remaining rooms have hosts now: the account is at its limit.
    auto reply = httpRequest(port(), "POST", "/api/sessions", {{"Authorization", "Bearer " + token}});
    // With no idle room left to end, the request is refused; a room with a host is not sacrificed
    // for a new one.
    EXPECT_EQ(reply.status, 429);
}

TEST_F(ServerHttp, WrongHostHeaderIsRefused) {
    startServer(defaultConfig());
    // A web page under a foreign name can have that name resolve to this machine. The browser then
    // still sends the foreign name as Host, and the check catches it there.
    EXPECT_EQ(httpRequest(port(), "GET", "/", {{"Host", "evil.example:80"}}).status, 400);
    EXPECT_EQ(httpRequest(port(), "GET", "/", {{"Host", "localhost:" + std::to_string(port())}}).status, 200);
}

TEST_F(ServerHttp, HelperPageAndFilesAreServedWithTheirPolicy) {
    startServer(defaultConfig());
    auto page = httpRequest(port(), "GET", "/assist");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    // Limits the page's scripts to connections back to their own origin.
    EXPECT_NE(page.header("content-security-policy").find("connect-src 'self'"), std::string::npos);
    // Keeps the page's address out of the requests that leave it.
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
    // Every file the page loads, with the type its use needs (browsers refuse module
    // scripts and the icon of another type under nosniff), and where it is referred to.
    struct Served {
        const char* path;
        const char* type;
        // The page or script that loads the file; keys.js, for one, is reached through control.js,
        // not from the page.
        const char* referrer;
        // Searched for literally in the referrer's body. The quotes belong to it, so a longer name
        // that merely contains this one does not match.
        const char* reference;
    };
    // A script added to the page needs its row here, or its type and its reference go untested.
    const Served files[] = {
        {"/web/helper.css", "text/css; charset=utf-8", "/assist", "\"/web/helper.css\""},
        {"/web/icon.svg", "image/svg+xml", "/assist",
         "<link rel=\"icon\" type=\"image/svg+xml\" href=\"/web/icon.svg\">"},
        {"/web/helper.js", "text/javascript; charset=utf-8", "/assist", "\"/web/helper.js\""},
        {"/web/picture.js", "text/javascript; charset=utf-8", "/web/helper.js", "'./picture.js'"},
        {"/web/delay.js", "text/javascript; charset=utf-8", "/web/helper.js", "'./delay.js'"},
        {"/web/video.js", "text/javascript; charset=utf-8", "/web/helper.js", "'./video.js'"},
        {"/web/pointer.js", "text/javascript; charset=utf-8", "/web/helper.js", "'./pointer.js'"},
        {"/web/control.js", "text/javascript; charset=utf-8", "/web/helper.js", "'./control.js'"},
        {"/web/keys.js", "text/javascript; charset=utf-8", "/web/control.js", "'./keys.js'"},
    };
    for (const auto& file : files) {
        // Names the file in a failure message, which would otherwise show just the loop's line.
        SCOPED_TRACE(file.path);
        auto reply = httpRequest(port(), "GET", file.path);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), file.type);
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
        EXPECT_NE(httpRequest(port(), "GET", file.referrer).body.find(file.reference), std::string::npos);
    }
    // Browsers do not render an SVG file loaded as an image unless it declares this namespace.
    EXPECT_NE(httpRequest(port(), "GET", "/web/icon.svg").body.find("<svg xmlns=\"http://www.w3.org/2000/svg\""),
              std::string::npos);
    // A path that climbs out of /web/ gets the same 404 as a name that does not exist.
    EXPECT_EQ(httpRequest(port(), "GET", "/web/../ServerConfig.h").status, 404);
    EXPECT_EQ(httpRequest(port(), "GET", "/web/missing.js").status, 404);
}

TEST_F(ServerHttp, PasswordSignInOutsideDevelopmentMode) {
    auto config = defaultConfig();
    config.development = false;
    {
        // The inner scope destroys this store before the server opens the same database, so the
        // account is already there at the start and two stores never share the file.
        SqliteAccountStore store(config.databasePath, {}, [] { return std::int64_t{0}; });
        store.setAccount("owner@example.com", PasswordHash::make("s3cret pass", 1000));
    }
    startServer(config);
    auto page = httpRequest(port(), "GET", std::string("/account?challenge=") + challenge + "&port=5000");
    EXPECT_EQ(page.body.find("Development mode"), std::string::npos);
    EXPECT_NE(page.body.find("type=\"password\""), std::string::npos);

    // Email and password go into the body as they are, so callers pass them form-encoded:
    // "s3cret+pass" stands for the stored "s3cret pass". An empty origin means that no Origin
    // header is sent.
    auto post = [&](const std::string& email, const std::string& password, const std::string& origin = {}) {
        std::map<std::string, std::string> headers{{"Content-Type", "application/x-www-form-urlencoded"}};
        if (!origin.empty()) headers["Origin"] = origin;
        return httpRequest(
            port(), "POST", "/account", headers,
            std::string("challenge=") + challenge + "&port=5000&email=" + email + "&password=" + password);
    };
    EXPECT_EQ(post("owner@example.com", "wrong").status, 401);
    // An unknown account gets the same 401 as a wrong password, so the status does not tell which
    // addresses have accounts.
    EXPECT_EQ(post("nobody@example.com", "s3cret+pass").status, 401);
    // The credentials are right, so the 403 comes from the foreign Origin alone.
    EXPECT_EQ(post("owner@example.com", "s3cret+pass", "https://evil.example").status, 403);
    auto ok = post("owner@example.com", "s3cret+pass", "http://127.0.0.1:" + std::to_string(port()));
    ASSERT_EQ(ok.status, 303);
    EXPECT_TRUE(ok.header("location").starts_with("http://127.0.0.1:5000/callback?code="));
}

// Written as raw bytes, because an HTTP client library builds its own header lines and would not
// normally send these forms.
TEST_F(ServerHttp, FoldedHeaderLinesAndRepeatedHostOrOriginAreRefused) {
    startServer(defaultConfig());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port()) + "\r\n";
    // Has no Origin and no closing blank line, so that the cases can add header lines before
    // ending the request. No such room was created: the 101 expected below shows that an unknown
    // room is not refused at the upgrade.
    const std::string upgrade = "GET /ws/abcdefghijklmnopqrstuv/helper HTTP/1.1\r\n" + host +
                                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    // The first two cases are controls. They show that the shared parts are accepted, so a 400
    // further down is due to the header line that was added.
    const struct {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"a plain request", "GET / HTTP/1.1\r\n" + host + "\r\n", "200"},
        {"a plain upgrade", upgrade + origin + "\r\n", "101"},
        {"Transfer-Encoding folded onto the next line",
         "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n", "400"},
        {"a header continued after a tab", "GET / HTTP/1.1\r\n" + host + "X-Note: a\r\n\tb\r\n\r\n", "400"},
        {"a second Host", "GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", "400"},
        {"a second Origin", upgrade + origin + "Origin: http://evil.example\r\n\r\n", "400"},
    };
    for (const auto& c : cases) {
        // A new connection per case, since a 400 closes it and a 101 turns it into a WebSocket.
        RawClient client(port());
        client.send(c.request);
        ASSERT_TRUE(client.waitReceived("\r\n\r\n", 10s)) << c.name;
        EXPECT_TRUE(client.received().starts_with(std::string("HTTP/1.1 ") + c.status))
            << c.name << ": " << client.received().substr(0, 40);
        // After a refusal the server must not read on: the bytes left over, such as the "0" chunk
        // of the folded case, could be taken for the start of another request.
        if (std::string_view(c.status) == "400") {
            EXPECT_TRUE(client.waitClosed(10s)) << c.name;
        }
    }
}

TEST_F(ServerHttp, MalformedRequestsGetAnErrorNotACrash) {
    startServer(defaultConfig());
    // An unknown token would get a 401, so the 400 shows that the size is refused before the token
    // is looked at.
    EXPECT_EQ(
        httpRequest(port(), "POST", "/api/sessions", {{"Authorization", "Bearer " + std::string(9000, 'a')}}).status,
        400);  // header too large
    EXPECT_EQ(httpRequest(port(), "POST", "/account", {{"Content-Type", "application/x-www-form-urlencoded"}},
                          std::string(70 * 1024, 'a'))
                  .status,
              400);  // body too large
    EXPECT_EQ(httpRequest(port(), "POST", "/account", {}, "%%%").status, 400);
    EXPECT_EQ(httpRequest(port(), "GET", "/").status, 200);  // still serving
}

// Does not use the fixture, so it starts and stops the server itself. The process id in the
// directory name keeps test runs at the same time apart.
TEST(ServerTls, ServesHttpsAndSecureWebSocketsWithAGivenCertificate) {
    const auto dir = std::filesystem::temp_directory_path() / ("vantorel-tls-" + std::to_string(::getpid()));
    ServerConfig config = tlsTestConfig(dir);
    Server server(config);
    server.start();

    namespace asio = boost::asio;
    namespace beast = boost::beast;
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    // The server's certificate serves as the trust anchor here. Without it verify_peer would fail
    // the handshake, since no public authority vouches for a test certificate.
    tls.load_verify_file(*config.tlsCertificate);
    tls.set_verify_mode(asio::ssl::verify_peer);
    {
        asio::ssl::stream<beast::tcp_stream> stream(io, tls);
        // Sets the name the certificate must match, which verify_peer does not check by itself. It
        // has to come before the handshake, where the check takes place.
        SSL_set1_host(stream.native_handle(), "127.0.0.1");
        beast::get_lowest_layer(stream).connect({asio::ip::make_address("127.0.0.1"), server.port()});
        stream.handshake(asio::ssl::stream_base::client);
        beast::http::request<beast::http::string_body> request{beast::http::verb::post, "/api/sessions", 11};
        request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(server.port()));
        // Adds the Content-Length, 0 for this empty POST, so the server knows that no body
        // follows.
        request.prepare_payload();
        beast::http::write(stream, request);
        beast::flat_buffer buffer;
        beast::http::response<beast::http::string_body> response;
        beast::http::read(stream, buffer, response);
        // A 401 is enough: the request carries no token, and a proper HTTP answer proves that the
        // whole path through TLS works.
        EXPECT_EQ(response.result_int(), 401u);
    }
    {
        // Three layers, opened from the bottom up: the TCP connect, the TLS handshake on
        // next_layer, then the WebSocket handshake.
        beast::websocket::stream<asio::ssl::stream<beast::tcp_stream>> ws(io, tls);
        SSL_set1_host(ws.next_layer().native_handle(), "127.0.0.1");
        beast::get_lowest_layer(ws).connect({asio::ip::make_address("127.0.0.1"), server.port()});
        ws.next_layer().handshake(asio::ssl::stream_base::client);
        ws.handshake("127.0.0.1:" + std::to_string(server.port()), "/ws/nosuchroom/host/control");
        ws.write(asio::buffer(std::string(R"({"type":"auth","token":"x","clientId":"c"})")));
        beast::flat_buffer buffer;
        ws.read(buffer);
        // The upgrade succeeds for a room that does not exist, and the refusal follows as a
        // message after the auth. Its code is the same "unavailable" that an ended room gives.
        EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"type":"error","code":"unavailable"})");
    }
    // Stopped before the directory with its files is removed.
    server.stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantorel::server::testing
