// The remote-control extension over real loopback sockets: the helper's request
// reaches the host only from `available`, the host's state grants or denies it,
// input reaches the host only while the grant holds for the current helper
// socket, every end of the grant tells the host why and stops the input; input
// without a grant, from a page that did not declare, junk and floods are dropped
// or refused and counted while the session keeps flowing; a host that did not
// declare never hears of any of it.
#include "core/wire/ControlMessages.h"
#include "server/Room.h"
#include "tests/server/ServerFixture.h"

#include <boost/json/serialize.hpp>

#include <functional>
#include <string>
#include <vector>

namespace vantorel::server::testing {
namespace {

namespace json = boost::json;

bool isControlMessage(const std::string& type) {
    return type == "controlRequest" || type == "input" || type == "controlEnd";
}

// A click at the picture's centre, and a key, as the page sends them.
const char* const clickAndKey = R"({"type":"input","events":[{"kind":"move","x":0.5,"y":0.25},)"
                                R"({"kind":"button","button":1,"down":true,"x":0.5,"y":0.25},)"
                                R"({"kind":"button","button":1,"down":false,"x":0.5,"y":0.25},)"
                                R"({"kind":"wheel","dx":0,"dy":-3},{"kind":"key","code":"KeyA","down":true}]})";

class ControlRelay : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        start(defaultConfig());
    }

    void start(ServerConfig config) {
        if (server_) server_->stop();
        startServer(std::move(config));
        token = deviceToken();
    }

    // The host's control channel, declaring the extension or not, sharing; the replies are read.
    std::unique_ptr<TestSocket> controlHost(const SessionCredentials& c, bool control) {
        auto socket = std::make_unique<TestSocket>(port());
        if (!socket->connect("/ws/" + c.roomId + "/host/control")) throw std::runtime_error("handshake refused");
        json::object auth{{"type", "auth"}, {"token", c.hostToken}, {"clientId", "client-1"}};
        if (control) auth["control"] = wire::controlVersion;
        socket->sendJson(auth);
        socket->readType("snapshot");
        socket->sendJson(stateMessage(true, false, false));
        socket->readType("snapshot");
        return socket;
    }

    std::unique_ptr<TestSocket> controlPage(const SessionCredentials& c, bool control, json::object* reply = nullptr) {
        json::object extra;
        if (control) extra["control"] = wire::controlVersion;
        return helperSocketOn(port(), c, false, reply, extra);
    }

    // The host's state with its grant or without it; its snapshot is read and returned.
    static json::object grant(TestSocket& host, bool sharing, std::optional<bool> control) {
        auto state = stateMessage(sharing, false, false);
        if (control) state["control"] = *control;
        host.sendJson(state);
        return host.readType("snapshot");
    }

    // The page's next "control" in a status.
    static std::string nextControl(TestSocket& page) {
        for (;;) {
            auto m = page.readType("status", 10s);
            if (const auto* c = m.if_contains("control")) return std::string(c->as_string());
        }
    }

    // The helper sends chat message `id`; the host reads up to it: the control messages before it.
    std::vector<json::object> hostReadsUpTo(TestSocket& page, TestSocket& host, const std::string& id) {
        page.sendJson(chatMessage(id, "text", "sync"));
        std::vector<json::object> seen;
        for (;;) {
            auto m = host.readJson(10s);
            const std::string type(m.at("type").as_string());
            if (type == "message" && m.at("id").as_string() == id) return seen;
            if (isControlMessage(type)) seen.push_back(std::move(m));
        }
    }

    // The page's error codes up to the ack of its chat message `id` (sent here).
    static std::vector<std::string> pageErrorsUpTo(TestSocket& page, const std::string& id) {
        page.sendJson(chatMessage(id, "text", "sync"));
        std::vector<std::string> codes;
        for (;;) {
            auto m = page.readJson(10s);
            if (m.at("type").as_string() == "error") codes.emplace_back(m.at("code").as_string());
            if (m.at("type").as_string() == "ack" && m.at("id").as_string() == id) return codes;
        }
    }

    // The page reads up to the chat message `id` (its own come back to it too).
    static std::string chatReaches(TestSocket& page, const std::string& id) {
        for (;;) {
            auto m = page.readType("message", 10s);
            if (m.at("id").as_string() == id) return id;
        }
    }

    Room::Stats statsOf(const SessionCredentials& c) { return server_->rooms().find(c.roomId)->stats(); }

    // Room, host and page with the grant in force.
    struct Granted {
        SessionCredentials room;
        std::unique_ptr<TestSocket> host;
        std::unique_ptr<TestSocket> page;
    };
    Granted granted() {
        Granted g{createSession(token), nullptr, nullptr};
        g.host = controlHost(g.room, true);
        json::object first;
        g.page = controlPage(g.room, true, &first);
        EXPECT_EQ(first.at("control").as_string(), "available");
        g.page->sendText(R"({"type":"controlRequest"})");
        EXPECT_EQ(nextControl(*g.page), "requested");
        g.host->readType("controlRequest", 10s);
        EXPECT_TRUE(grant(*g.host, true, true).at("control").as_bool());
        EXPECT_EQ(nextControl(*g.page), "granted");
        return g;
    }

    std::string token;
    int syncs = 0;
    std::string sync() { return "sync-" + std::to_string(++syncs); }
};

TEST_F(ControlRelay, InputFlowsOnlyWhileTheHostsGrantHoldsAndEveryEndTellsTheHost) {
    // How the grant ends, what the host hears, and where the page (old or new) stands then.
    struct Case {
        const char* name;
        std::function<void(Granted&)> end;
        std::optional<std::string> hostHears;  // controlEnd's reason; none: nothing
        std::string pageState;
    };
    const Case cases[] = {
        {"released", [](Granted& g) { g.page->sendText(R"({"type":"controlRelease"})"); }, "released", "available"},
        {"helper reconnects", [this](Granted& g) { g.page = controlPage(g.room, true); }, "helperReplaced",
         "available"},
        {"helper leaves",
         [this](Granted& g) {
             g.page->close();
             g.page.reset();
             // The host hears of the end before the page's replacement joins.
             EXPECT_EQ(g.host->readType("controlEnd", 10s).at("reason").as_string(), "helperLeft");
             g.page = controlPage(g.room, true);
         },
         std::nullopt, "available"},
        {"sharing stops", [](Granted& g) { g.host->sendJson(stateMessage(false, false, false)); }, "sharingStopped",
         "unavailable"},
        {"the host takes it back", [](Granted& g) { grant(*g.host, true, false); }, std::nullopt, "available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto g = granted();
        // While granted, input reaches the host re-encoded, event for event.
        g.page->sendText(clickAndKey);
        auto seen = hostReadsUpTo(*g.page, *g.host, sync());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].at("type").as_string(), "input");
        const auto relayed = wire::RemoteInput::fromJson(seen[0]);
        ASSERT_EQ(relayed.events.size(), 5u);
        EXPECT_EQ(std::get<wire::PointerButton>(relayed.events[1]), (wire::PointerButton{1, true, {0.5, 0.25}}));
        EXPECT_EQ(std::get<wire::WheelScroll>(relayed.events[3]), (wire::WheelScroll{0, -3}));
        EXPECT_EQ(std::get<wire::KeyPress>(relayed.events[4]), (wire::KeyPress{"KeyA", true}));

        c.end(g);
        if (c.hostHears) {
            EXPECT_EQ(g.host->readType("controlEnd", 10s).at("reason").as_string(), *c.hostHears);
        }
        // The host's snapshot no longer shows a grant.
        EXPECT_FALSE(grant(*g.host, c.pageState != "unavailable", false).at("control").as_bool());
        // After the end, input reaches the host no more; the session goes on.
        const auto before = statsOf(g.room);
        g.page->sendText(clickAndKey);
        seen = hostReadsUpTo(*g.page, *g.host, sync());
        EXPECT_TRUE(seen.empty()) << json::serialize(seen.empty() ? json::object{} : seen[0]);
        EXPECT_EQ(statsOf(g.room).controlInputNoGrant, before.controlInputNoGrant + 1);
        EXPECT_EQ(statsOf(g.room).controlInputRelayed, 1u);
        // Where the page stands now, as a new page is told it.
        json::object snapshot;
        auto late = controlPage(g.room, true, &snapshot);
        EXPECT_EQ(snapshot.at("control").as_string(), c.pageState);
    }
}

TEST_F(ControlRelay, ARequestWaitsForTheHostWhoMayDeclineAndStaleGrantsAreIgnored) {
    // No allowance comes back within the test, however slowly it runs.
    auto config = defaultConfig();
    config.limits.controlRequestsPerSecond = 0.0001;
    start(config);
    const auto room = createSession(token);
    auto host = controlHost(room, true);
    auto page = controlPage(room, true);
    // Input before any request or grant: dropped and counted, never an answer.
    page->sendText(clickAndKey);
    EXPECT_TRUE(pageErrorsUpTo(*page, sync()).empty());
    EXPECT_EQ(statsOf(room).controlInputNoGrant, 1u);

    page->sendText(R"({"type":"controlRequest"})");
    EXPECT_EQ(nextControl(*page), "requested");
    // A second request while one waits is not relayed again; input while asked is dropped.
    page->sendText(R"({"type":"controlRequest"})");
    page->sendText(clickAndKey);
    auto seen = hostReadsUpTo(*page, *host, sync());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].at("type").as_string(), "controlRequest");
    EXPECT_EQ(seen[0].size(), 1u);  // only its type
    // The host's "no": available again, no grant, nothing sent to the host.
    EXPECT_FALSE(grant(*host, true, false).at("control").as_bool());
    EXPECT_EQ(nextControl(*page), "available");

    // The page withdraws a request: the host's question is ended, and its late "yes" is ignored.
    page->sendText(R"({"type":"controlRequest"})");
    EXPECT_EQ(nextControl(*page), "requested");
    host->readType("controlRequest", 10s);
    page->sendText(R"({"type":"controlRelease"})");
    EXPECT_EQ(nextControl(*page), "available");
    EXPECT_EQ(host->readType("controlEnd", 10s).at("reason").as_string(), "released");
    EXPECT_FALSE(grant(*host, true, true).at("control").as_bool());
    page->sendText(clickAndKey);
    EXPECT_TRUE(hostReadsUpTo(*page, *host, sync()).empty());
    EXPECT_EQ(statsOf(room).controlInputRelayed, 0u);

    // Three requests at once, then one per 10 s: this fourth one is dropped unheard.
    page->sendText(R"({"type":"controlRequest"})");
    EXPECT_TRUE(hostReadsUpTo(*page, *host, sync()).empty());
    EXPECT_EQ(statsOf(room).controlRequestsDropped, 2u);  // the one while asked, this one
    // The limit is the room's: a reconnected page does not start with a fresh allowance.
    page = controlPage(room, true);
    page->sendText(R"({"type":"controlRequest"})");
    EXPECT_TRUE(hostReadsUpTo(*page, *host, sync()).empty());
    EXPECT_EQ(statsOf(room).controlRequestsDropped, 3u);
}

TEST_F(ControlRelay, OnlyPeersThatBothDeclaredTakePart) {
    struct Case {
        bool host;
        bool page;
    };
    for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(::testing::Message() << "host " << c.host << " page " << c.page);
        const auto room = createSession(token);
        auto host = controlHost(room, c.host);
        json::object first;
        auto page = controlPage(room, c.page, &first);
        // A page that declared hears that it cannot ask; one that did not hears nothing of it.
        if (c.page) {
            EXPECT_EQ(first.at("control").as_string(), "unavailable");
        } else {
            EXPECT_FALSE(first.contains("control"));
        }
        page->sendText(R"({"type":"controlRequest"})");
        page->sendText(clickAndKey);
        page->sendText(R"({"type":"controlRelease"})");
        // A host that grants without having declared changes nothing.
        const auto snapshot = grant(*host, true, true);
        EXPECT_EQ(snapshot.contains("control"), c.host);
        page->sendText(clickAndKey);
        EXPECT_TRUE(hostReadsUpTo(*page, *host, sync()).empty());
        // To a page that did not declare, the messages are unknown ones.
        EXPECT_EQ(pageErrorsUpTo(*page, sync()).size(), c.page ? 0u : 4u);
        const auto stats = statsOf(room);
        EXPECT_EQ(stats.controlInputRelayed, 0u);
        EXPECT_EQ(c.page ? stats.controlInputNoGrant : stats.controlInputRefused, 2u);
        // The chat flows both ways all along.
        host->sendJson(chatMessage("from-host", "text", "hi"));
        EXPECT_EQ(chatReaches(*page, "from-host"), "from-host");
    }
}

TEST_F(ControlRelay, JunkIsRefusedAndFloodsDroppedWhileTheSessionFlows) {
    auto config = defaultConfig();
    config.limits.controlBurst = 40;
    config.limits.controlPerSecond = 0.01;
    config.metricsAddress = "127.0.0.1";
    config.metricsPort = 0;
    start(config);
    auto g = granted();
    std::string many = R"({"type":"input","events":[)";
    for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + R"({"kind":"move","x":0.5,"y":0.5})";
    many += "]}";
    const std::string junk[] = {
        R"({"type":"input"})",
        R"({"type":"input","events":[]})",
        many,
        R"({"type":"input","events":{"kind":"move","x":0.5,"y":0.5}})",
        R"({"type":"input","events":[{"kind":"move","x":1.5,"y":0.5}]})",
        R"({"type":"input","events":[{"kind":"move","x":0.5}]})",
        R"({"type":"input","events":[{"kind":"jump","x":0.5,"y":0.5}]})",
        R"({"type":"input","events":[{"kind":"button","button":4,"down":true,"x":0.5,"y":0.5}]})",
        R"({"type":"input","events":[{"kind":"button","button":1,"x":0.5,"y":0.5}]})",
        R"({"type":"input","events":[{"kind":"wheel","dx":0,"dy":0}]})",
        R"({"type":"input","events":[{"kind":"wheel","dx":0,"dy":11}]})",
        R"({"type":"input","events":[{"kind":"wheel","dx":0.5,"dy":1}]})",
        R"({"type":"input","events":[{"kind":"key","code":"MediaPlayPause","down":true}]})",
        R"({"type":"input","events":[{"kind":"key","code":"KeyA","down":"yes"}]})",
        R"({"type":"input","events":[{"kind":"move","x":0.5,"y":0.5},7]})",
    };
    for (const auto& text : junk) g.page->sendText(text);
    EXPECT_EQ(pageErrorsUpTo(*g.page, sync()), std::vector<std::string>(std::size(junk), "invalid_request"));
    EXPECT_TRUE(hostReadsUpTo(*g.page, *g.host, sync()).empty());
    EXPECT_EQ(statsOf(g.room).controlInputRefused, std::size(junk));

    // A flood: what is left of the burst reaches the host, the rest goes without an answer each.
    const std::size_t left = config.limits.controlBurst - std::size(junk);
    for (int i = 0; i < 500; ++i) g.page->sendText(R"({"type":"input","events":[{"kind":"move","x":0.5,"y":0.5}]})");
    EXPECT_EQ(hostReadsUpTo(*g.page, *g.host, sync()).size(), left);
    EXPECT_TRUE(pageErrorsUpTo(*g.page, sync()).empty());
    const auto stats = statsOf(g.room);
    EXPECT_EQ(stats.controlInputRelayed, left);
    EXPECT_EQ(stats.controlInputRate, 500 - left);
    // The grant still holds, and chat flows both ways.
    g.host->sendJson(chatMessage("host-after-flood", "text", "hi"));
    EXPECT_EQ(chatReaches(*g.page, "host-after-flood"), "host-after-flood");

    // The counters as Prometheus reads them.
    const auto text = httpRequest(server_->metricsPort(), "GET", "/metrics").body;
    for (const std::string family : {"vantorel_control_input_dropped_total{reason=\"rate\"}",
                                     "vantorel_control_input_dropped_total{reason=\"refused\"}",
                                     "vantorel_control_input_relayed_total", "vantorel_control_grants_started_total"}) {
        const auto at = text.find("\n" + family + " ");
        ASSERT_NE(at, std::string::npos) << family;
        EXPECT_GT(std::stod(text.substr(at + family.size() + 2)), 0) << family;
    }
    // Its end is counted by reason when the session ends.
    g.host->sendJson(json::object{{"type", "end"}});
    g.page->waitClosed(10s);
    const auto after = httpRequest(server_->metricsPort(), "GET", "/metrics").body;
    const std::string ended = "\nvantorel_control_grants_ended_total{reason=\"sessionEnded\"} ";
    ASSERT_NE(after.find(ended), std::string::npos);
    EXPECT_GT(std::stod(after.substr(after.find(ended) + ended.size())), 0);
}

}  // namespace
}  // namespace vantorel::server::testing
