// The pointer extension over real loopback sockets: the helper's "pointer",
// "ink" and "inkClear" reach the host only when both declared the extension
// and the host shares; malformed ones are refused, floods dropped, strokes
// bounded, nothing of it is kept in the history or the snapshot, and a
// session in another room keeps flowing meanwhile.
#include "core/wire/PointerMessages.h"
#include "tests/server/ServerFixture.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

namespace vantorel::server::testing {
namespace {

namespace json = boost::json;

// What a host read up to the helper's chat message `id`: the types of the
// pointer messages before it, and the messages themselves.
struct PointerSeen {
    std::vector<std::string> types;
    std::vector<json::object> messages;
};

class PointerRelay : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        start(defaultConfig());
    }

    void start(ServerConfig config) {
        if (server_) server_->stop();
        startServer(std::move(config));
        token = deviceToken();
        session = createSession(token);
        other = createSession(token);
        otherHost = controlSocket(other, true, "other-client");
        otherHost->sendJson(stateMessage(true, false, false));
        otherHost->readType("snapshot");
        otherHelper = pageSocket(other, true);
    }

    // The host's control channel, declaring the extension or not; the auth reply is read.
    std::unique_ptr<TestSocket> controlSocket(const SessionCredentials& c, bool pointer,
                                              const std::string& clientId = "client-1") {
        auto socket = std::make_unique<TestSocket>(port());
        if (!socket->connect("/ws/" + c.roomId + "/host/control")) throw std::runtime_error("handshake refused");
        json::object auth{{"type", "auth"}, {"token", c.hostToken}, {"clientId", clientId}, {"imageChat", true}};
        if (pointer) auth["pointer"] = wire::pointerVersion;
        socket->sendJson(auth);
        socket->readType("snapshot");
        return socket;
    }

    std::unique_ptr<TestSocket> pageSocket(const SessionCredentials& c, bool pointer, json::object* reply = nullptr) {
        json::object extra;
        if (pointer) extra["pointer"] = wire::pointerVersion;
        return helperSocketOn(port(), c, false, reply, extra);
    }

    // The helper sends a chat message; the host reads up to it.
    PointerSeen readUpToChat(TestSocket& helper, TestSocket& host, const std::string& id) {
        helper.sendJson(chatMessage(id, "text", "sync"));
        PointerSeen seen;
        for (;;) {
            auto m = host.readJson(10s);
            const std::string type(m.at("type").as_string());
            if (type == "message" && m.at("id").as_string() == id) return seen;
            if (wire::isPointerType(type)) {
                seen.types.push_back(type);
                seen.messages.push_back(std::move(m));
            }
        }
    }

    // The helper's answers up to the ack of its chat message `id`: the error codes.
    std::vector<std::string> errorsUpToAck(TestSocket& helper, const std::string& id) {
        std::vector<std::string> codes;
        for (;;) {
            auto m = helper.readJson(10s);
            if (m.at("type").as_string() == "error") codes.emplace_back(m.at("code").as_string());
            if (m.at("type").as_string() == "ack" && m.at("id").as_string() == id) return codes;
        }
    }

    void expectOtherRoomFlows() {
        const std::string id = "other-" + std::to_string(++otherMessages);
        otherHelper->sendText(R"({"type":"pointer","visible":true,"x":0.25,"y":0.75})");
        otherHost->sendJson(chatMessage(id, "text", "still flowing"));
        EXPECT_EQ(otherHost->readType("pointer", 10s).at("x").as_double(), 0.25);
        EXPECT_EQ(otherHelper->readType("message", 10s).at("id").as_string(), id);
    }

    std::string token;
    SessionCredentials session;
    SessionCredentials other;
    std::unique_ptr<TestSocket> otherHost;
    std::unique_ptr<TestSocket> otherHelper;
    int otherMessages = 0;
};

TEST_F(PointerRelay, ReachesTheHostOnlyWhenBothDeclaredAndTheHostShares) {
    struct Case {
        bool host;
        bool helper;
        bool sharing;
    };
    const Case cases[] = {
        {true, true, true}, {false, true, true}, {true, false, true}, {true, true, false}, {false, false, true}};
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "host " << c.host << " helper " << c.helper << " sharing " << c.sharing);
        const auto room = createSession(token);
        auto host = controlSocket(room, c.host);
        if (c.sharing) {
            host->sendJson(stateMessage(true, false, false));
            host->readType("snapshot");
        }
        json::object first;
        auto helper = pageSocket(room, c.helper, &first);
        // The page learns whether its pointer reaches the host; a page that did not declare hears nothing of it.
        if (c.helper) {
            EXPECT_EQ(first.at("pointer").as_bool(), c.host && c.sharing);
        } else {
            EXPECT_FALSE(first.contains("pointer"));
        }
        helper->sendText(R"({"type":"pointer","visible":true,"x":0.5,"y":0.25})");
        helper->sendText(R"({"type":"ink","stroke":1,"points":[0,0,0.5,0.5],"end":true})");
        helper->sendText(R"({"type":"inkClear"})");
        const std::string id = "sync-" + std::to_string(++round);
        const auto seen = readUpToChat(*helper, *host, id);
        const auto errors = errorsUpToAck(*helper, id);
        if (c.host && c.helper && c.sharing) {
            ASSERT_EQ(seen.types, (std::vector<std::string>{"pointer", "ink", "inkClear"}));
            EXPECT_EQ(seen.messages[0].at("x").as_double(), 0.5);
            EXPECT_EQ(seen.messages[0].at("y").as_double(), 0.25);
            const auto& points = seen.messages[1].at("points").as_array();
            ASSERT_EQ(points.size(), 4u);
            EXPECT_EQ(points[2].to_number<double>(), 0.5);
            EXPECT_TRUE(seen.messages[1].at("end").as_bool());
        } else {
            EXPECT_TRUE(seen.types.empty());
        }
        // A page that never declared the extension sent unknown messages; one that did is only dropped.
        EXPECT_EQ(errors.size(), c.helper ? 0u : 3u);
        // Nothing of it is kept: the history has the chat message alone.
        host->sendJson(stateMessage(c.sharing, false, false));
        const auto snapshot = host->readType("snapshot");
        EXPECT_EQ(snapshot.at("messages").as_array().size(), 1u);
        EXPECT_EQ(json::serialize(snapshot).find("pointer"), std::string::npos);
    }
    expectOtherRoomFlows();
}

TEST_F(PointerRelay, MessagesBeforeTheHostDeclaredAreDroppedNotKept) {
    auto helper = pageSocket(session, true);
    for (int i = 0; i < 5; ++i) helper->sendText(R"({"type":"pointer","visible":true,"x":0.1,"y":0.1})");
    helper->sendJson(chatMessage("early", "text", "before the host"));
    EXPECT_TRUE(errorsUpToAck(*helper, "early").empty());
    // The host arrives and shares: the page is told, and nothing sent earlier comes after.
    auto host = controlSocket(session, true);
    EXPECT_FALSE(helper->readType("status").at("pointer").as_bool());
    host->sendJson(stateMessage(true, false, false));
    host->readType("snapshot");
    EXPECT_TRUE(helper->readType("status").at("pointer").as_bool());
    helper->sendText(R"({"type":"pointer","visible":false})");
    const auto seen = readUpToChat(*helper, *host, "late");
    ASSERT_EQ(seen.types, std::vector<std::string>{"pointer"});
    EXPECT_FALSE(seen.messages[0].at("visible").as_bool());
    EXPECT_FALSE(seen.messages[0].contains("x"));
    // When sharing stops, the page hears that its pointer no longer reaches the host.
    host->sendJson(stateMessage(false, false, false));
    EXPECT_FALSE(helper->readType("status").at("pointer").as_bool());
    expectOtherRoomFlows();
}

TEST_F(PointerRelay, MalformedMessagesAreRefusedAndTheNextOneFlows) {
    auto host = controlSocket(session, true);
    host->sendJson(stateMessage(true, false, false));
    host->readType("snapshot");
    auto helper = pageSocket(session, true);
    std::string many = "[";
    for (int i = 0; i < 1000; ++i) many += std::string(i ? "," : "") + "0.5,0.5";
    many += "]";
    const std::string refused[] = {
        R"({"type":"pointer","visible":true,"x":NaN,"y":0.5})",  // not JSON at all
        R"({"type":"pointer","visible":true,"x":1e999,"y":0.5})",
        R"({"type":"pointer","visible":true,"x":-0.01,"y":0.5})",
        R"({"type":"pointer","visible":true,"x":0.5,"y":1.0001})",
        R"({"type":"pointer","visible":true,"x":"0.5","y":0.5})",
        R"({"type":"pointer","visible":true,"x":0.5})",
        R"({"type":"pointer","x":0.5,"y":0.5})",
        R"({"type":"pointer","visible":1,"x":0.5,"y":0.5})",
        R"({"type":"ink","stroke":1,"points":[],"end":false})",
        R"({"type":"ink","stroke":1,"points":[0.5],"end":false})",
        R"({"type":"ink","stroke":1,"points":[0.5,null],"end":false})",
        R"({"type":"ink","stroke":0,"points":[0.5,0.5],"end":false})",
        R"({"type":"ink","stroke":2147483648,"points":[0.5,0.5],"end":false})",
        R"({"type":"ink","stroke":1.5,"points":[0.5,0.5],"end":false})",
        R"({"type":"ink","stroke":1,"points":[0.5,0.5]})",
        R"({"type":"ink","stroke":1,"points":{"x":0.5},"end":false})",
        R"({"type":"ink","stroke":1,"points":)" + many + R"(,"end":false})",
    };
    for (const auto& text : refused) helper->sendText(text);
    helper->sendJson(chatMessage("after-refusals", "text", "sync"));
    EXPECT_EQ(errorsUpToAck(*helper, "after-refusals"),
              std::vector<std::string>(std::size(refused), "invalid_request"));
    helper->sendText(R"({"type":"pointer","visible":true,"x":1,"y":0})");
    const auto seen = readUpToChat(*helper, *host, "after-valid");
    ASSERT_EQ(seen.types, std::vector<std::string>{"pointer"});
    EXPECT_EQ(seen.messages[0].at("x").as_double(), 1.0);
    expectOtherRoomFlows();
}

TEST_F(PointerRelay, AStrokeIsBoundedInLength) {
    auto host = controlSocket(session, true);
    host->sendJson(stateMessage(true, false, false));
    host->readType("snapshot");
    auto helper = pageSocket(session, true);
    std::string points = "[";
    for (std::size_t i = 0; i < wire::maxInkPointsPerMessage; ++i) points += std::string(i ? "," : "") + "0.5,0.5";
    points += "]";
    // 33 messages of 64 points: the 33rd goes beyond 2048 points and is refused; a new stroke starts afresh.
    const std::size_t fit = wire::maxInkPointsPerStroke / wire::maxInkPointsPerMessage;
    for (std::size_t i = 0; i <= fit; ++i)
        helper->sendText(R"({"type":"ink","stroke":7,"points":)" + points + R"(,"end":false})");
    helper->sendText(R"({"type":"ink","stroke":8,"points":[0.1,0.1],"end":true})");
    const auto seen = readUpToChat(*helper, *host, "strokes");
    EXPECT_EQ(seen.types.size(), fit + 1);
    EXPECT_EQ(seen.messages.back().at("stroke").as_int64(), 8);
    EXPECT_EQ(errorsUpToAck(*helper, "strokes"), std::vector<std::string>{"invalid_message"});
}

TEST_F(PointerRelay, FloodsAreDroppedAndHugeMessagesCloseOnlyTheHelper) {
    auto config = defaultConfig();
    config.limits.pointerBurst = 10;
    config.limits.pointerPerSecond = 0.01;
    start(config);
    auto host = controlSocket(session, true);
    host->sendJson(stateMessage(true, false, false));
    host->readType("snapshot");
    auto helper = pageSocket(session, true);
    for (int i = 0; i < 500; ++i) helper->sendText(R"({"type":"pointer","visible":true,"x":0.5,"y":0.5})");
    // The first ten reach the host; the rest are dropped without an answer each.
    const auto seen = readUpToChat(*helper, *host, "flood");
    EXPECT_EQ(seen.types.size(), 10u);
    EXPECT_TRUE(errorsUpToAck(*helper, "flood").empty());
    expectOtherRoomFlows();

    // 10^6 points: beyond the helper socket's message size, so that socket closes (1009); the host stays.
    std::string huge = R"({"type":"ink","stroke":1,"end":false,"points":[)";
    huge.reserve(8'000'000);
    for (int i = 0; i < 1'000'000; ++i) huge += i ? ",0.5,0.5" : "0.5,0.5";
    huge += "]}";
    try {
        helper->sendText(huge);
        EXPECT_EQ(helper->waitClosed(10s).first, 1009);
    } catch (const std::exception&) {
        // The server closed while the message was still being written (a broken pipe): refused as well.
    }
    auto again = pageSocket(session, true);
    host->sendJson(chatMessage("host-still-here", "text", "hi"));
    EXPECT_EQ(again->readType("message", 10s).at("id").as_string(), "host-still-here");
    // The limit is the room's: a reconnected page does not start with a fresh burst.
    again->sendText(R"({"type":"pointer","visible":true,"x":0.5,"y":0.5})");
    EXPECT_TRUE(readUpToChat(*again, *host, "after-reconnect").types.empty());
    expectOtherRoomFlows();
}

}  // namespace
}  // namespace vantorel::server::testing
