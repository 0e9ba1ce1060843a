// Hostile peers over real loopback sockets: a helper that floods subscription
// changes after filling the chat with images, a host that floods "state",
// chat and subscription rates, refused sockets that announce huge frames, and
// a room handler that throws. Each checks the refusal or bound, the server's
// heap where the fault was memory, and that a session in another room keeps
// flowing meanwhile.
#include "core/wire/SessionSnapshot.h"
#include "server/Peer.h"
#include "server/Room.h"
#include "tests/server/RawClient.h"
#include "tests/server/ServerFixture.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

namespace vantorel::server::testing {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The largest heap seen while `during` runs, above the heap before it.
template <class F>
std::size_t peakHeapGrowth(F during) {
    const std::size_t before = heapInUse();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{before};
    std::thread sampler([&] {
        while (!done) {
            const std::size_t now = heapInUse();
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    try {
        during();
    } catch (...) {
        done = true;
        sampler.join();
        throw;
    }
    done = true;
    sampler.join();
    const std::size_t now = heapInUse();
    return std::max<std::size_t>(peak, now) > before ? std::max<std::size_t>(peak, now) - before : 0;
}

class HostilePeers : public ServerFixture {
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
        // A well-behaved session in another room.
        other = createSession(token);
        otherHost = hostSocket(other, "control", "other-client");
        otherHelper = helperSocket(other);
    }

    // A chat message from the other room's host reaches its helper, and is
    // acknowledged, within a generous deadline.
    void expectOtherRoomFlows() {
        const std::string id = "other-" + std::to_string(++otherMessages);
        otherHost->sendJson(chatMessage(id, "text", "still flowing"));
        EXPECT_EQ(otherHost->readType("ack", 10s).at("id").as_string(), id);
        EXPECT_EQ(otherHelper->readType("message", 10s).at("id").as_string(), id);
    }

    // The helper posts `count` images of about 190 KB each (the largest the
    // page sends), and the host reads them.
    void fillChatWithImages(TestSocket& helper, TestSocket& host, int count) {
        const std::string image = pngBase64(220, 220, false, true);
        for (int i = 0; i < count; ++i) {
            const std::string id = "img-" + std::to_string(i);
            helper.sendJson(chatMessage(id, "image", image));
            EXPECT_EQ(helper.readType("ack", 10s).at("id").as_string(), id);
            EXPECT_EQ(host.readType("message", 10s).at("id").as_string(), id);
        }
    }

    std::string token;
    SessionCredentials session;
    SessionCredentials other;
    std::unique_ptr<TestSocket> otherHost;
    std::unique_ptr<TestSocket> otherHelper;
    int otherMessages = 0;
};

TEST_F(HostilePeers, SubscriptionFloodNeitherGrowsMemoryNorDropsTheHost) {
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session);
    host->setMaxMessage(4 * 1024 * 1024);
    fillChatWithImages(*helper, *host, 6);

    // The host reads nothing from here on; the helper streams small toggles.
    int toggles = 0;
    auto flood = [&](int count) {
        for (int i = 0; i < count; ++i, ++toggles) {
            helper->sendText(toggles % 2 == 0 ? R"({"type":"video","enabled":false})"
                                              : R"({"type":"video","enabled":true})");
        }
        const std::string sync = "sync-" + std::to_string(toggles);
        helper->sendJson(chatMessage(sync, "text", "sync"));
        EXPECT_EQ(helper->readType("ack", 20s).at("id").as_string(), sync);
    };
    const std::size_t growth = peakHeapGrowth([&] { flood(200); });
    std::cout << "[ figures ] 200 subscription changes, host not reading: heap grew " << mib(growth) << " MiB\n";
    EXPECT_LT(growth, 40u * 1024 * 1024);
    expectOtherRoomFlows();

    flood(400);  // more than the text queue's count limit
    expectOtherRoomFlows();

    // The host is still there and catches up with a few snapshots, the last
    // one current, instead of one per toggle.
    host->sendJson(chatMessage("host-1", "text", "still here"));
    int snapshots = 0;
    std::size_t snapshotBytes = 0;
    for (;;) {
        auto m = host->read(10s);
        ASSERT_TRUE(m) << "the host's control channel was closed";
        ASSERT_TRUE(m->text);
        auto o = json::parse(m->data).as_object();
        if (o.at("type").as_string() == "snapshot") {
            ++snapshots;
            snapshotBytes += m->data.size();
            EXPECT_GE(SessionSnapshot::fromJson(o).messages.size(), 6u);
        }
        if (o.at("type").as_string() == "ack") break;
    }
    std::cout << "[ figures ] host received " << snapshots << " snapshots (" << mib(snapshotBytes) << " MiB) for "
              << toggles << " subscription changes\n";
    EXPECT_LT(snapshots, 20);
    // The last change (enabled) takes effect, at the latest once the rate allows.
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        auto snapshot = SessionSnapshot::fromJson(host->readType("snapshot", 10s));
        if (snapshot.helperVideoGeneration && *snapshot.helperVideoGeneration) break;
        ASSERT_LT(Clock::now(), deadline) << "the last subscription never reached the host";
    }
}

TEST_F(HostilePeers, StateFloodIsNotAnsweredWithASnapshotEach) {
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session);
    host->setMaxMessage(4 * 1024 * 1024);
    fillChatWithImages(*helper, *host, 6);

    // 200 "state" messages the host does not read the answers of; the last one
    // starts sharing, which the helper sees once the server has read them all.
    const std::size_t growth = peakHeapGrowth([&] {
        for (int i = 0; i < 199; ++i) host->sendJson(stateMessage(false, false, false));
        host->sendJson(stateMessage(true, false, false));
        for (;;) {
            if (helper->readType("status", 20s).at("sharing").as_bool()) break;
        }
    });
    std::cout << "[ figures ] 200 states, answers not read: heap grew " << mib(growth) << " MiB\n";
    EXPECT_LT(growth, 40u * 1024 * 1024);
    expectOtherRoomFlows();

    // Every "state" is still confirmed: the snapshots that arrive show the last one.
    int snapshots = 0;
    bool sharing = false;
    host->sendJson(chatMessage("host-1", "text", "sync"));
    for (;;) {
        auto m = host->readJson(10s);
        if (m.at("type").as_string() == "snapshot") {
            ++snapshots;
            sharing = SessionSnapshot::fromJson(m).sharing;
        }
        if (m.at("type").as_string() == "ack") break;
    }
    std::cout << "[ figures ] host received " << snapshots << " snapshots for 200 states\n";
    EXPECT_TRUE(sharing);
    EXPECT_LT(snapshots, 20);
}

TEST_F(HostilePeers, ChatAndSubscriptionChangesAreRateLimited) {
    auto config = defaultConfig();
    config.limits.chatBurst = 5;
    config.limits.chatPerSecond = 0.01;
    config.limits.subscriptionBurst = 2;
    config.limits.subscriptionPerSecond = 2;
    start(config);
    auto host = hostSocket(session, "control", "client-1");
    json::object first;
    auto helper = helperSocket(session, true, &first);
    const auto startGeneration = first.at("videoGeneration").as_int64();

    for (int i = 0; i < 8; ++i) helper->sendJson(chatMessage("m" + std::to_string(i), "text", "hi"));
    int acks = 0;
    int limited = 0;
    while (acks + limited < 8) {
        auto m = helper->readJson(10s);
        if (m.at("type").as_string() == "ack") ++acks;
        if (m.at("type").as_string() == "error") {
            EXPECT_EQ(m.at("code").as_string(), "rate_limited");
            ++limited;
        }
    }
    EXPECT_EQ(acks, 5);
    EXPECT_EQ(limited, 3);

    // Six changes at once: one takes effect at once (subscribing on joining took the
    // other of the two), the rest merge into the last one (enabled), which takes
    // effect when the rate allows.
    for (int i = 0; i < 6; ++i) {
        helper->sendText(i % 2 == 0 ? R"({"type":"video","enabled":false})" : R"({"type":"video","enabled":true})");
    }
    std::int64_t generation = -1;
    const auto deadline = Clock::now() + 10s;
    while (generation != startGeneration + 1) {
        auto status = helper->readType("status", 10s);
        if (status.at("videoGeneration").is_int64()) generation = status.at("videoGeneration").as_int64();
        ASSERT_LT(Clock::now(), deadline) << "the merged subscription never took effect";
    }
    // Nothing more follows: no further generation.
    host->sendJson(chatMessage("sync", "text", "sync"));
    for (;;) {
        auto m = helper->readJson(10s);
        if (m.at("type").as_string() == "message") break;
        if (m.at("type").as_string() == "status" && m.at("videoGeneration").is_int64()) {
            EXPECT_EQ(m.at("videoGeneration").as_int64(), startGeneration + 1);
        }
    }
    expectOtherRoomFlows();
}

TEST_F(HostilePeers, RejoiningNeitherResetsTheLimitsNorOutrunsTheJoinLimit) {
    auto config = defaultConfig();
    config.limits.chatBurst = 5;
    config.limits.chatPerSecond = 0.01;
    config.limits.subscriptionBurst = 2;
    config.limits.subscriptionPerSecond = 0.01;
    config.limits.helperJoinBurst = 4;
    config.limits.helperJoinsPerSecond = 0.01;
    start(config);
    auto host = hostSocket(session, "control", "client-1");
    // Chat from each helper socket: how many were acknowledged and how many refused.
    auto chat = [](TestSocket& helper, const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i) helper.sendJson(chatMessage(prefix + std::to_string(i), "text", "hi"));
        std::pair<int, int> answers;
        while (answers.first + answers.second < count) {
            auto m = helper.readJson(10s);
            if (m.at("type").as_string() == "ack") ++answers.first;
            if (m.at("type").as_string() == "error") {
                EXPECT_EQ(m.at("code").as_string(), "rate_limited");
                ++answers.second;
            }
        }
        return answers;
    };
    // What the host hears up to the echo of its own next message: the snapshots in between.
    int syncs = 0;
    auto hostSnapshotsUntilSync = [&] {
        const std::string id = "sync-" + std::to_string(++syncs);
        host->sendJson(chatMessage(id, "text", "sync"));
        std::vector<SessionSnapshot> snapshots;
        for (;;) {
            auto m = host->readJson(10s);
            if (m.at("type").as_string() == "snapshot") snapshots.push_back(SessionSnapshot::fromJson(m));
            if (m.at("type").as_string() == "message" && m.at("id").as_string() == id) return snapshots;
        }
    };

    json::object reply;
    auto first = helperSocket(session, true, &reply);
    EXPECT_TRUE(reply.at("videoGeneration").is_int64());
    EXPECT_EQ(chat(*first, "a", 3), std::make_pair(3, 0));
    auto second = helperSocket(session, true, &reply);
    (void)first->waitClosed();
    // The chat allowance is the room's: the new socket has two of the five left.
    EXPECT_EQ(chat(*second, "b", 3), std::make_pair(2, 1));

    // The third join finds the subscription allowance used up: it joins without video for now.
    (void)hostSnapshotsUntilSync();
    auto third = helperSocket(session, true, &reply);
    EXPECT_TRUE(reply.at("videoGeneration").is_null());
    auto snapshots = hostSnapshotsUntilSync();
    ASSERT_FALSE(snapshots.empty());
    EXPECT_FALSE(snapshots.back().helperVideoGeneration && *snapshots.back().helperVideoGeneration);

    // A fourth join that changes nothing for the host costs it no snapshot.
    auto fourth = helperSocket(session, false, &reply);
    EXPECT_TRUE(hostSnapshotsUntilSync().empty());

    // The fifth join is refused; the fourth page stays.
    auto fifth = helperSocket(session, true, &reply);
    EXPECT_EQ(reply.at("type").as_string(), "error");
    EXPECT_EQ(reply.at("code").as_string(), "rate_limited");
    EXPECT_EQ(fifth->waitClosed(), std::make_pair(1008, std::string("rate_limited")));
    host->sendJson(chatMessage("after", "text", "still there"));
    for (;;) {
        auto m = fourth->readJson(10s);
        if (m.at("type").as_string() == "message" && m.at("id").as_string() == "after") break;
    }
    expectOtherRoomFlows();
}

// A WebSocket client written by hand, to send what a library will not: frame
// headers announcing more than is sent.
class RawWebSocket {
public:
    explicit RawWebSocket(std::uint16_t port) : client_(port), port_(port) {}

    bool upgrade(const std::string& path) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        client_.send(request);
        return client_.waitReceived("\r\n\r\n", 10s) && client_.received().starts_with("HTTP/1.1 101");
    }

    // A masked frame (FIN, `opcode`) whose header announces `length` payload
    // bytes, of which `payload` is sent.
    void sendFrame(std::uint8_t opcode, const std::string& payload, std::uint64_t length) {
        std::string out{static_cast<char>(0x80 | opcode)};
        if (length < 126) {
            out.push_back(static_cast<char>(0x80 | length));
        } else if (length < 65536) {
            out += {static_cast<char>(0x80 | 126), static_cast<char>(length >> 8), static_cast<char>(length)};
        } else {
            out.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        out.append(mask, 4);
        for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        client_.send(out);  // a server that has hung up already is fine
    }

    RawClient& client() { return client_; }

private:
    RawClient client_;
    std::uint16_t port_;
};

TEST_F(HostilePeers, RefusedSocketsAnnouncingHugeFramesCostNoMemory) {
    constexpr int refused = 40;
    constexpr int unauthenticated = 8;
    std::vector<std::unique_ptr<RawWebSocket>> sockets;
    const auto announced = [&] {
        // Refused on the video path (2 MiB messages once admitted): wrong token.
        for (int i = 0; i < refused; ++i) {
            auto s = std::make_unique<RawWebSocket>(port());
            ASSERT_TRUE(s->upgrade("/ws/" + session.roomId + "/host/video"));
            const std::string auth = R"({"type":"auth","token":"wrong","clientId":"c"})";
            s->sendFrame(0x1, auth, auth.size());
            s->client().waitReceived("unauthorized", 10s);
            ASSERT_NE(s->client().received().find("unauthorized"), std::string::npos);
            s->sendFrame(0x2, std::string(64 * 1024, 'x'), 2'000'000);
            sockets.push_back(std::move(s));
        }
        // Not yet admitted: the first frame announces 2 MB instead of an "auth".
        for (int i = 0; i < unauthenticated; ++i) {
            auto s = std::make_unique<RawWebSocket>(port());
            ASSERT_TRUE(s->upgrade("/ws/" + session.roomId + "/host/video"));
            s->sendFrame(0x1, std::string(64 * 1024, 'x'), 2'000'000);
            sockets.push_back(std::move(s));
        }
        std::this_thread::sleep_for(1500ms);  // the server's chance to read what it was sent
    };
    const std::size_t growth = peakHeapGrowth(announced);
    std::cout << "[ figures ] " << refused + unauthenticated << " sockets announcing 2 MB frames: heap grew "
              << mib(growth) << " MiB\n";
    EXPECT_LT(growth, 16u * 1024 * 1024);
    expectOtherRoomFlows();
    // The server hangs up on every one of them (the close handshake is given
    // the "auth" time limit, 3 s here).
    for (auto& s : sockets) EXPECT_TRUE(s->client().waitClosed(8s));
}

// A host control channel whose sends throw: stands in for a room handler
// failing half-way (which no real peer can make happen on demand). Called by
// the room from the sockets' threads; keeps the newest snapshot, which the
// test makes later, as a writer would.
class ThrowingHost final : public Peer {
public:
    void sendText(std::string json) override {
        if (json.find(R"("type":"message")") != std::string::npos) throw std::runtime_error("send failed");
    }
    void sendSnapshot(std::function<std::string()> make) override {
        std::scoped_lock lock(mutex_);
        snapshot_ = std::move(make);
    }
    void sendVideo(Bytes, bool) override {}
    void sendAudio(Bytes) override {}
    void restartVideo() override {}
    void usePools(std::shared_ptr<BufferPool>, std::shared_ptr<BufferPool>) override {}
    void close(std::uint16_t, std::string) override {}
    std::chrono::steady_clock::time_point lastHeard() const override { return Clock::now(); }
    const std::string& label() const override { return label_; }

    // "helperConnected" of the newest snapshot, made now.
    std::optional<bool> helperConnected() {
        std::function<std::string()> make;
        {
            std::scoped_lock lock(mutex_);
            make = snapshot_;
        }
        const std::string json = make ? make() : std::string();
        if (json.empty()) return std::nullopt;
        auto o = json::parse(json).as_object();
        return o.at("helperConnected").as_bool();
    }

private:
    std::mutex mutex_;
    std::function<std::string()> snapshot_;
    std::string label_ = "test host";
};

TEST_F(HostilePeers, AThrowingRoomHandlerStillReleasesTheChannel) {
    auto fake = std::make_shared<ThrowingHost>();
    auto room = server_->call([&] { return server_->rooms().find(session.roomId); });
    ASSERT_TRUE(room);
    const Room::Refusal refusal = server_->call(
        [&] { return room->admitHost(Channel::control, wire::HostAuth{session.hostToken, "fake", {}}, fake); });
    ASSERT_EQ(refusal, std::nullopt);
    auto helper = helperSocket(session);
    EXPECT_EQ(fake->helperConnected(), std::optional<bool>(true));

    // Relaying this message to the host throws inside the helper's handler.
    helper->sendJson(chatMessage("boom", "text", "boom"));
    // The server drops the helper's socket (a read that merely times out takes 10 s).
    const auto start = Clock::now();
    while (helper->read(10s)) {}
    EXPECT_LT(Clock::now() - start, 8s) << "the helper's socket was left open";
    const auto deadline = Clock::now() + 10s;
    while (fake->helperConnected() != std::optional<bool>(false)) {
        ASSERT_LT(Clock::now(), deadline) << "the room still holds the helper's channel";
        std::this_thread::sleep_for(20ms);
    }
    expectOtherRoomFlows();
    server_->call([&] { room->end("test"); });
}

}  // namespace
}  // namespace vantorel::server::testing
