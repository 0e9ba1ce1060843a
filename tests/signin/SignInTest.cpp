// A whole browser sign-in against the loopback test server: a stand-in browser
// follows the opened sign-in page and comes back to the callback with a code
// the "server" issued for the page's challenge; the exchange proves the
// verifier and yields the device token.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <mutex>
#include <thread>

#include "app/signin/BrowserLogin.h"
#include "app/signin/CallbackRequest.h"
#include "app/signin/FakeBrowserOpener.h"
#include "core/account/AccountClient.h"
#include "core/models/CoreError.h"
#include "core/models/ErrorText.h"
#include "core/net/NetClient.h"
#include "tests/support/IoThread.h"
#include "tests/support/TestServer.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The browser's part: reads the sign-in page's query, "signs in" at the test
// server's page (which records the challenge and hands out a code), and then
// requests the loopback callback like a redirected browser, on its own thread,
// once per code (the page it lands on last is kept).
class StandInBrowser {
public:
    explicit StandInBrowser(std::string code) : codes_{std::move(code)} {}
    explicit StandInBrowser(std::vector<std::string> codes) : codes_(std::move(codes)) {}
    ~StandInBrowser() {
        if (thread_.joinable()) thread_.join();
    }

    void follow(const std::string& url) {
        const auto page = boost::urls::parse_uri(url).value();
        std::string port, state;
        for (const auto& param : page.params()) {
            if (param.key == "challenge") {
                std::lock_guard lock(mutex_);
                challenge_ = param.value;
            }
            if (param.key == "port") port = param.value;
            if (param.key == "state") state = param.value;
        }
        thread_ = std::jthread([this, port, state] {
            for (const std::string& code : codes_) {
                asio::io_context io;
                asio::ip::tcp::socket socket(io);
                socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))});
                const std::string get = "GET /callback?code=" + code + "&state=" + state +
                                        " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                        "\r\nAccept: text/html\r\nUser-Agent: StandIn\r\n\r\n";
                asio::write(socket, asio::buffer(get));
                boost::system::error_code ec;
                page_.clear();
                asio::read(socket, asio::dynamic_buffer(page_), ec);
                pages_.push_back(page_);
            }
        });
    }
    std::string shownPage() {
        if (thread_.joinable()) thread_.join();
        return page_;
    }
    std::vector<std::string> shownPages() {
        if (thread_.joinable()) thread_.join();
        return pages_;
    }

    std::string challenge() const {
        std::lock_guard lock(mutex_);
        return challenge_;
    }

private:
    mutable std::mutex mutex_;
    std::string challenge_;
    std::vector<std::string> codes_;
    std::string page_;
    std::vector<std::string> pages_;
    std::jthread thread_;
};

// The test server's sign-in: the token for the code it gave out and a verifier
// whose S256 challenge is the one the sign-in page received; 400 for any other
// code; and the account of that token.
test::ScriptedReply signInServer(const test::RecordedRequest& request, StandInBrowser& standIn, std::mutex& mutex,
                                 std::string& exchangedVerifier) {
    test::ScriptedReply reply;
    if (request.target == "/api/account/me") {
        reply.status = request.header("authorization") == "Bearer device-token-7" ? 200 : 401;
        reply.body = R"({"user":{"email":"host@example.com"}})";
        return reply;
    }
    const auto body = boost::json::parse(request.body).as_object();
    const std::string verifier(body.at("verifier").as_string());
    if (request.target == "/api/account/device/token" && body.at("code") == "one-time-42" &&
        BrowserLogin::challenge(verifier) == standIn.challenge()) {
        std::lock_guard lock(mutex);
        exchangedVerifier = verifier;
        reply.status = 201;
        reply.body = R"({"token":"device-token-7"})";
    } else {
        reply.status = 400;
        reply.body = R"({"error":"invalid_grant"})";
    }
    return reply;
}

TEST(SignIn, BrowserCallbackCodeIsExchangedForTheDeviceTokenAndThePageNamesTheAccount) {
    test::IoThread io{"signin.test"};
    test::TestServer server;
    // A callback with a code the server does not know comes first: it is
    // answered, and the sign-in goes on to the real one.
    StandInBrowser standIn(std::vector<std::string>{std::string(43, 'B'), "one-time-42"});
    std::mutex mutex;
    std::string exchangedVerifier;
    server.onHttp(
        [&](const test::RecordedRequest& request) { return signInServer(request, standIn, mutex, exchangedVerifier); });

    NetClient http(io.strand());
    AccountClient accounts(ServerAddress(server.url()), http);
    FakeBrowserOpener browser(true, [&](const std::string& url) { standIn.follow(url); });
    std::vector<std::optional<std::string>> updates;
    auto exchange = [&accounts](std::string code, std::string verifier) {
        return accounts.exchangeDeviceCode(std::move(code), std::move(verifier));
    };
    auto identify = [&accounts](std::string token) -> asio::awaitable<std::optional<std::string>> {
        const auto account = co_await accounts.account(std::move(token));
        if (!account) co_return std::nullopt;
        co_return account->email;
    };

    const std::string token = io.run(BrowserLogin::signIn(
        ServerAddress(server.url()), exchange, [&](const auto& url) { updates.push_back(url); }, browser,
        BrowserLogin::defaultTimeout, identify));

    EXPECT_EQ(token, "device-token-7");
    ASSERT_EQ(browser.urls().size(), 1u);
    EXPECT_EQ(browser.urls()[0].rfind(server.url() + "/account?challenge=", 0), 0u) << browser.urls()[0];
    EXPECT_EQ(updates, (std::vector<std::optional<std::string>>{browser.urls()[0], std::nullopt}));
    EXPECT_EQ(
        standIn.shownPages(),
        (std::vector<std::string>{CallbackRequest::answer(CallbackRequest::Outcome::refused),
                                  CallbackRequest::answer(CallbackRequest::Outcome::signedIn, "host@example.com")}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(exchangedVerifier.size(), 43u);
}

TEST(SignIn, ExchangeRefusalEndsTheSignInWithTheHttpFailure) {
    test::IoThread io{"signin.test"};
    test::TestServer server;
    server.onHttp([](const test::RecordedRequest&) {
        test::ScriptedReply reply;
        reply.status = 403;
        return reply;
    });
    StandInBrowser standIn("code");
    NetClient http(io.strand());
    AccountClient accounts(ServerAddress(server.url()), http);
    FakeBrowserOpener browser(true, [&](const std::string& url) { standIn.follow(url); });
    auto exchange = [&accounts](std::string code, std::string verifier) {
        return accounts.exchangeDeviceCode(std::move(code), std::move(verifier));
    };
    try {
        io.run(BrowserLogin::signIn(ServerAddress(server.url()), exchange, {}, browser));
        ADD_FAILURE() << "sign-in succeeded";
    } catch (const CoreError& e) {
        EXPECT_EQ(e, CoreError::http(403));
    }
}

}  // namespace
}  // namespace vantorel
