/*
 * Builds what the server tests share: JSON messages, server configurations, a Server running
 * inside the test process, and sockets that have already sent their auth message. A fixture test
 * gets a private directory in SetUp, adjusts defaultConfig and calls startServer; port() reads
 * through server_, so the helpers built on it need that call first. From there a device token buys
 * session credentials, and these open host and helper sockets. The fixture methods of that chain
 * pass port() to free functions, which work against other servers too.
 */
#include "tests/server/ServerFixture.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdlib>
#include <random>
#include <thread>

namespace vantorel::server::testing {

namespace json = boost::json;

json::object chatMessage(const std::string& id, const std::string& kind, const std::string& text) {
    json::object m;
    m["type"] = "message";
    m["id"] = id;
    m["kind"] = kind;
    m["text"] = text;
    return m;
}

int relayChatFor(TestSocket& host, TestSocket& helper, std::chrono::milliseconds span, int most,
                 std::chrono::milliseconds wait) {
    const auto start = std::chrono::steady_clock::now();
    int relayed = 0;
    // Both limits are checked between messages, so a stalled run can overshoot: with a span of 2 s
    // and a wait of 2.5 s it may last about 4.5 s.
    while (std::chrono::steady_clock::now() - start < span && relayed < most) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The id carries the running count, m-0, m-1 and so on, and is compared below, so a lost
        // or reordered message shows although the texts are alike.
        host.sendJson(chatMessage("m-" + std::to_string(relayed), "text", "still here"));
        json::object got;
        try {
            got = helper.readType("message", wait);
        } catch (const std::exception& error) {
            // Recorded without throwing, so the caller still gets the count and can go on to its
            // other checks.
            ADD_FAILURE() << "relay stalled after " << relayed << " messages: " << error.what();
            break;
        }
        EXPECT_EQ(got.at("id").as_string(), "m-" + std::to_string(relayed));
        ++relayed;
    }
    return relayed;
}

json::object stateMessage(bool sharing, bool systemAudio, bool microphone) {
    json::object m;
    m["type"] = "state";
    m["sharing"] = sharing;
    m["systemAudio"] = systemAudio;
    m["microphone"] = microphone;
    return m;
}

ServerConfig tlsTestConfig(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
    ServerConfig config;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // Server::port() tells the real one.
    config.port = 0;
    config.databasePath = (dir / "db.sqlite3").string();
    config.webRoot = VANTOREL_WEB_ROOT;
    config.tlsCertificate = cert;
    config.tlsKey = key;
    config.passwordIterations = 1000;
    return config;
}

void ServerFixture::SetUp() {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / ("vantorel-server-test-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
}

void ServerFixture::TearDown() {
    // The server goes first: its database lives in dir_, which is deleted below. A test that never
    // called startServer has no server to stop.
    if (server_) server_->stop();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

ServerConfig ServerFixture::defaultConfig() const {
    ServerConfig config;
    config.port = 0;
    config.databasePath = (dir_ / "accounts.sqlite3").string();
    config.webRoot = VANTOREL_WEB_ROOT;
    config.development = true;
    config.passwordIterations = 1000;
    config.limits.authTimeout = std::chrono::seconds(3);
    // More than one network thread whatever the machine: the sockets of a room
    // and the rooms themselves meet on different threads, as in production.
    config.threads = 3;
    return config;
}

void ServerFixture::startServer(ServerConfig config) {
    server_ = std::make_unique<Server>(std::move(config));
    server_->start();
}

std::string ServerFixture::signInCode(const std::string& email, const std::string& password) {
    return testing::signInCode(port(), email, password);
}

std::string ServerFixture::deviceToken(const std::string& email) { return testing::deviceToken(port(), email); }

SessionCredentials createSessionOn(std::uint16_t port, const std::string& token) {
    auto reply = httpRequest(port, "POST", "/api/sessions", {{"Authorization", "Bearer " + token}});
    // Nothing after this works without credentials, so it throws, which ends the calling test as a
    // failure.
    if (reply.status != 201) throw std::runtime_error("session request answered " + std::to_string(reply.status));
    auto credentials = SessionCredentials::fromJson(json::parse(reply.body));
    credentials.validate();
    return credentials;
}

std::unique_ptr<TestSocket> hostSocketOn(std::uint16_t port, const SessionCredentials& c, const std::string& channel,
                                         const std::string& clientId, json::object* reply) {
    auto socket = std::make_unique<TestSocket>(port);
    if (!socket->connect("/ws/" + c.roomId + "/host/" + channel)) throw std::runtime_error("handshake refused");
    json::object auth;
    auth["type"] = "auth";
    auth["token"] = c.hostToken;
    auth["clientId"] = clientId;
    if (channel == "control") {
        auth["imageChat"] = true;
        auth["qualityTelemetry"] = 1;
        auth["platform"] = "linux";
        auth["version"] = "test";
    }
    socket->sendJson(auth);
    // Read even when the caller passes no reply, so that its own first read gets what follows the
    // auth answer.
    auto first = socket->readJson();
    if (reply) *reply = first;
    return socket;
}

std::unique_ptr<TestSocket> helperSocketOn(std::uint16_t port, const SessionCredentials& c, bool video,
                                           json::object* reply, const json::object& extra) {
    auto socket = std::make_unique<TestSocket>(port);
    // Plays a browser page served by this server: the guard tests show a foreign Origin refused
    // with 403.
    if (!socket->connect("/ws/" + c.roomId + "/helper", {{"Origin", "http://127.0.0.1:" + std::to_string(port)}})) {
        throw std::runtime_error("handshake refused");
    }
    json::object auth;
    auth["type"] = "auth";
    auth["token"] = c.helperToken;
    auth["video"] = video;
    // Copied last, so a member of extra replaces one of the same name set above.
    for (const auto& member : extra) auth[member.key()] = member.value();
    socket->sendJson(auth);
    auto first = socket->readJson();
    if (reply) *reply = first;
    return socket;
}

SessionCredentials ServerFixture::createSession(const std::string& token) { return createSessionOn(port(), token); }

std::unique_ptr<TestSocket> ServerFixture::hostSocket(const SessionCredentials& c, const std::string& channel,
                                                      const std::string& clientId, json::object* reply) {
    return hostSocketOn(port(), c, channel, clientId, reply);
}

std::unique_ptr<TestSocket> ServerFixture::helperSocket(const SessionCredentials& c, bool video, json::object* reply) {
    return helperSocketOn(port(), c, video, reply);
}

}  // namespace vantorel::server::testing
