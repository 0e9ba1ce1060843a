// Two vantorel-server processes sharing one PostgreSQL database behind HAProxy,
// all on loopback, configured as docs/deploy.md tells an operator: sign-in on
// one instance and exchange on the other, sessions spread over both with each
// room's sockets routed to its owner, chat and media through the proxy, one
// instance stopping while the other serves on, and revocation seen everywhere;
// and one instance in this process whose relay goes on while PostgreSQL waits.
#include "tests/server/ServerFixture.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/HaproxyProcess.h"
#include "tests/support/PostgresCluster.h"

#include <libpq-fe.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <future>
#include <set>
#include <thread>

namespace vantorel::server::testing {
namespace {

namespace json = boost::json;
using vantorel::testing::HaproxyProcess;
using vantorel::testing::PostgresCluster;

HttpReply exchange(std::uint16_t port, const std::string& code) {
    json::object body;
    body["code"] = code;
    body["verifier"] = testVerifier;
    return httpRequest(port, "POST", "/api/account/device/token", {{"Content-Type", "application/json"}},
                       json::serialize(body));
}

int accountStatus(std::uint16_t port, const std::string& token) {
    return httpRequest(port, "GET", "/api/account/me", {{"Authorization", "Bearer " + token}}).status;
}

// The instance name a room identifier starts with.
std::string ownerOf(const SessionCredentials& session) { return session.roomId.substr(0, session.roomId.find('-')); }

// A host with its control and video channels and a helper, all through `port`,
// sharing, with the helper subscribed to video.
struct Session {
    SessionCredentials credentials;
    std::unique_ptr<TestSocket> host, video, helper;
};

Session openSession(std::uint16_t port, const std::string& token) {
    Session s;
    s.credentials = createSessionOn(port, token);
    json::object reply;
    s.host = hostSocketOn(port, s.credentials, "control", "client-1", &reply);
    if (reply.at("type").as_string() != "snapshot") throw std::runtime_error("host refused: " + json::serialize(reply));
    s.helper = helperSocketOn(port, s.credentials, true, &reply);
    if (reply.at("type").as_string() != "snapshot")
        throw std::runtime_error("helper refused: " + json::serialize(reply));
    s.host->sendJson(stateMessage(true, false, false));
    s.video = hostSocketOn(port, s.credentials, "video", "client-1", &reply);
    if (reply.at("type").as_string() != "ready") throw std::runtime_error("video refused: " + json::serialize(reply));
    return s;
}

// One chat message from the host reaches the helper, and a key frame and a
// delta reach the helper's page in order.
void expectFlowing(Session& s, const std::string& text, std::uint64_t tag) {
    s.host->sendJson(chatMessage("m-" + text, "text", text));
    EXPECT_EQ(s.host->readType("ack").at("id").as_string(), "m-" + text);
    EXPECT_EQ(s.helper->readType("message").at("text").as_string(), text);
    std::vector<std::uint64_t> tags;
    // Until the helper's snapshot shows the sharing, frames may be sent before it subscribed:
    // send a key frame and a delta until both arrive.
    for (int attempt = 0; attempt < 20 && tags.size() < 2; ++attempt) {
        tags.clear();
        s.video->sendBinary(makeAccessUnit(true, 4000, tag));
        s.video->sendBinary(makeAccessUnit(false, 800, tag + 1));
        while (tags.size() < 2) {
            auto m = s.helper->read(attempt == 0 ? 300ms : 1s);
            if (!m) break;
            if (m->text) continue;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(m->data.data());
            if (bytes[0] == 1) tags.push_back(accessUnitTag(bytes + 1, m->data.size() - 1));
        }
    }
    EXPECT_EQ(tags, (std::vector<std::uint64_t>{tag, tag + 1})) << s.credentials.roomId;
}

class ScaleOut : public ::testing::Test {
protected:
    void SetUp() override {
        cluster_ = PostgresCluster::shared();
        if (!cluster_) GTEST_SKIP() << "PostgreSQL is not installed here (scripts/install-deps.sh installs it)";
        if (!HaproxyProcess::binary())
            GTEST_SKIP() << "haproxy is not installed here (scripts/install-deps.sh installs it)";
        database_ = cluster_->createDatabase();
        proxyPort_ = HaproxyProcess::freePort();
        for (const char* id : {"a", "b"}) {
            auto instance = std::make_unique<ServerProcess>();
            instance->start(
                VANTOREL_SERVER_EXE, VANTOREL_WEB_ROOT,
                {"--db", database_, "--instance", id, "--origin", "http://127.0.0.1:" + std::to_string(proxyPort_),
                 "--trusted-proxy", "127.0.0.1", "--threads", "2", "--db-connections", "2"});
            instances_.push_back(std::move(instance));
        }
        proxy_ = std::make_unique<HaproxyProcess>(
            HaproxyProcess::config(proxyPort_, {{"a", a().port()}, {"b", b().port()}}, 200), proxyPort_);
    }
    void TearDown() override {
        proxy_.reset();
        instances_.clear();
    }

    ServerProcess& a() { return *instances_[0]; }
    ServerProcess& b() { return *instances_[1]; }
    std::uint16_t proxy() const { return proxyPort_; }

    PostgresCluster* cluster_ = nullptr;
    std::string database_;
    std::uint16_t proxyPort_ = 0;
    std::vector<std::unique_ptr<ServerProcess>> instances_;
    std::unique_ptr<HaproxyProcess> proxy_;
};

TEST_F(ScaleOut, ACodeMadeOnOneInstanceIsExchangedOnceOnTheOther) {
    const auto code = signInCode(a().port(), "host@example.com");
    const auto reply = exchange(b().port(), code);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string token(reply.json().at("token").as_string());
    EXPECT_EQ(exchange(a().port(), code).status, 400);  // used up, on every instance
    EXPECT_EQ(exchange(b().port(), code).status, 400);
    for (const auto port : {a().port(), b().port(), proxy()}) EXPECT_EQ(accountStatus(port, token), 200) << port;
    // The same through the proxy: its sign-in page and its exchange may each be served by either
    // instance, and so may the helper page's files.
    const auto viaProxy = exchange(proxy(), signInCode(proxy(), "host@example.com"));
    EXPECT_EQ(viaProxy.status, 200) << viaProxy.body;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(httpRequest(proxy(), "GET", "/assist").status, 200);
}

TEST_F(ScaleOut, SessionsSpreadOverBothInstancesAndEachRoomReachesItsOwner) {
    const auto token = deviceToken(proxy());
    std::vector<Session> sessions;
    std::set<std::string> owners;
    for (int i = 0; i < 4; ++i) {
        sessions.push_back(openSession(proxy(), token));
        owners.insert(ownerOf(sessions.back().credentials));
    }
    EXPECT_EQ(owners, (std::set<std::string>{"a", "b"}));
    for (std::size_t i = 0; i < sessions.size(); ++i) expectFlowing(sessions[i], "hello" + std::to_string(i), 10 * i);

    // The room lives on its owner only: the other instance, asked directly, does not know it.
    for (auto& s : sessions) {
        const auto other = ownerOf(s.credentials) == "a" ? b().port() : a().port();
        json::object reply;
        auto stray = helperSocketOn(other, s.credentials, true, &reply);
        EXPECT_EQ(reply.at("code").as_string(), "unavailable") << s.credentials.roomId;
    }
}

TEST_F(ScaleOut, AStoppedInstanceEndsItsSessionsWhileTheOtherKeepsServing) {
    const auto token = deviceToken(proxy());
    std::vector<Session> onA, onB;
    for (int i = 0; i < 12 && (onA.size() < 2 || onB.size() < 2); ++i) {
        Session s = openSession(proxy(), token);
        (ownerOf(s.credentials) == "a" ? onA : onB).push_back(std::move(s));
    }
    ASSERT_GE(onA.size(), 2u);
    ASSERT_GE(onB.size(), 2u);
    for (auto& s : onB) expectFlowing(s, "before", 100);

    a().stop();
    for (auto& s : onA) {
        // Host and helper are told the session ended: the host ends instead of reconnecting.
        s.host->readType("ended");
        EXPECT_EQ(s.host->waitClosed(), std::make_pair(1000, std::string("Session ended")));
        s.helper->readType("ended");
        EXPECT_EQ(s.helper->waitClosed(), std::make_pair(1000, std::string("Session ended")));
    }
    for (auto& s : onB) expectFlowing(s, "after", 200);
    // New sessions go to the instance that is left (a refused connection is sent on at once).
    for (int i = 0; i < 4; ++i) {
        Session s = openSession(proxy(), token);
        EXPECT_EQ(ownerOf(s.credentials), "b");
    }
    // The ended rooms cannot be joined again through the proxy.
    TestSocket late(proxy());
    EXPECT_FALSE(late.connect("/ws/" + onA.front().credentials.roomId + "/helper"));
    EXPECT_EQ(late.handshakeStatus(), 503);
}

TEST_F(ScaleOut, ATokenRevokedThroughOneInstanceIsRefusedByTheOther) {
    const auto token = deviceToken(a().port());
    const auto kept = deviceToken(b().port(), "other@example.com");
    EXPECT_EQ(accountStatus(b().port(), token), 200);
    // The operator's command, run with the database of instance A.
    const std::string command = std::string(VANTOREL_SERVER_EXE) + " revoke-tokens --email host@example.com --db '" +
                                database_ + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const auto port : {a().port(), b().port(), proxy()}) {
        EXPECT_EQ(accountStatus(port, token), 401) << port;
        EXPECT_EQ(httpRequest(port, "POST", "/api/sessions", {{"Authorization", "Bearer " + token}}).status, 401)
            << port;
        EXPECT_EQ(accountStatus(port, kept), 200) << port;
    }
}

// One instance in this process on the cluster: its network threads never wait
// for PostgreSQL. While another connection holds a lock on the device tokens (a
// migration, an operator's transaction), chat keeps flowing, and the token check
// waiting for the lock completes once it is released.
class PostgresServer : public ServerFixture {};

TEST_F(PostgresServer, ALockedTableDoesNotStopTheRelay) {
    auto* cluster = PostgresCluster::shared();
    if (!cluster) GTEST_SKIP() << "PostgreSQL is not installed here (scripts/install-deps.sh installs it)";
    auto config = defaultConfig();
    config.databasePath = cluster->createDatabase();
    config.databaseConnections = 2;
    config.threads = 1;  // a request that held its network thread would stop the relay
    config.limits.chatBurst = 1000;
    config.limits.chatPerSecond = 1000;
    startServer(config);
    const std::string token = deviceToken();
    auto session = createSession(token);
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session);
    host->readType("snapshot");

    PGconn* other = PQconnectdb(config.databasePath.c_str());
    ASSERT_EQ(PQstatus(other), CONNECTION_OK) << PQerrorMessage(other);
    PQclear(PQexec(other, "BEGIN"));
    PGresult* locked = PQexec(other, "LOCK TABLE device_tokens IN ACCESS EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(other);
    PQclear(locked);
    // Both pooled connections wait for the lock.
    auto first = std::async(std::launch::async, [&] { return accountStatus(port(), token); });
    auto second = std::async(std::launch::async, [&] { return accountStatus(port(), token); });

    const auto start = std::chrono::steady_clock::now();
    int relayed = 0;
    while (std::chrono::steady_clock::now() - start < 1s) {
        std::this_thread::sleep_for(5ms);
        host->sendJson(chatMessage("m-" + std::to_string(relayed), "text", "still here"));
        json::object got;
        try {
            got = helper->readType("message", 500ms);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "relay stalled after " << relayed << " messages: " << error.what();
            break;
        }
        EXPECT_EQ(got.at("id").as_string(), "m-" + std::to_string(relayed));
        ++relayed;
    }
    EXPECT_GT(relayed, 50);
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);  // still waiting for the lock
    PQclear(PQexec(other, "COMMIT"));
    PQfinish(other);
    EXPECT_EQ(first.get(), 200);
    EXPECT_EQ(second.get(), 200);
}

}  // namespace
}  // namespace vantorel::server::testing
