// The relay towards a helper on a shaped link (tests/support/ShapedLink: network
// namespaces, a VDE hub and wirefilter, the kernel's own TCP): the in-process
// server listens on the link's server side, the host's sockets and the
// helper's connect from its client side. The host offers more video than the
// helper's downlink carries; the server's queue age and the delay of what the
// helper gets stay bounded instead of growing, a step down drains within
// seconds, and everything the helper gets keeps the decoder's reference chain.
// Skipped (with the reason) where the rig cannot be made: not root, vde2
// missing.
#include "server/Room.h"
#include "server/RoomRegistry.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/ShapedLink.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel::server::testing {

namespace {

using vantorel::testing::LinkShape;
using vantorel::testing::ShapedLink;
using LinkClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const LinkShape oneMegabit{1, 20ms, 0ms, 0, 64 * 1024};
const LinkShape eightMegabit{8, 20ms, 0ms, 0, 64 * 1024};
const LinkShape hostUplink{50, 5ms, 0ms, 0, 256 * 1024};

// The host's offer: 30 frames a second, a 40 kB key frame every 24 frames and
// 6 kB deltas, about 1.8 Mbit/s.
constexpr int linkKeyInterval = 24;
constexpr std::size_t linkKeyBytes = 40'000;
constexpr std::size_t linkDeltaBytes = 6'000;

struct LinkArrival {
    std::uint64_t tag;
    bool key;
    LinkClock::time_point at;
};

struct AgeSample {
    LinkClock::time_point at;
    std::chrono::milliseconds age;
};

std::uint64_t percentileMs(std::vector<std::uint64_t> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

}  // namespace

class ShapedRelayTest : public ServerFixture {
protected:
    void SetUp() override {
        if (auto why = ShapedLink::unavailable()) GTEST_SKIP() << *why;
        ServerFixture::SetUp();
        link_ = std::make_unique<ShapedLink>(oneMegabit, hostUplink);
        ServerConfig config = defaultConfig();
        config.listenAddress = ShapedLink::serverAddress;
        link_->onServerSide([&] { startServer(config); });
    }
    void TearDown() override {
        ServerFixture::TearDown();
        link_.reset();
    }

    // An authenticated socket from the link's client side; the auth reply is read.
    std::unique_ptr<TestSocket> joinFromClientSide(const std::string& path, const boost::json::object& auth,
                                                   const std::map<std::string, std::string>& headers = {}) {
        auto socket = std::make_unique<TestSocket>(port(), ShapedLink::serverAddress);
        link_->onClientSide([&] {
            if (!socket->connect(path, headers)) throw std::runtime_error("handshake refused on " + path);
        });
        socket->sendJson(auth);
        socket->readJson(10s);
        return socket;
    }

    std::unique_ptr<ShapedLink> link_;
};

TEST_F(ShapedRelayTest, QueueAgeStaysBoundedOnOneMegabitAndDrainsAfterAStepDown) {
    auto created = std::get<RoomRegistry::Created>(server_->rooms().create(1));
    const std::string room = created.room->id();
    boost::json::object hostAuth{{"type", "auth"}, {"token", created.hostToken}, {"clientId", "link-host"},
                                 {"platform", "linux"}, {"version", "test"}};
    auto control = joinFromClientSide("/ws/" + room + "/host/control", hostAuth);
    control->sendJson(stateMessage(true, false, false));
    control->readType("snapshot", 10s);
    auto video = joinFromClientSide("/ws/" + room + "/host/video", hostAuth);
    auto helper = joinFromClientSide(
        "/ws/" + room + "/helper", {{"type", "auth"}, {"token", created.helperToken}, {"video", true}},
        {{"Origin", "http://127.0.0.1:" + std::to_string(port())}});

    std::atomic<bool> stop = false;
    std::mutex lock;  // guards sentAt and arrivals
    std::vector<LinkClock::time_point> sentAt;
    std::vector<LinkArrival> arrivals;

    std::thread pump([&] {
        auto next = LinkClock::now();
        for (std::uint64_t i = 0; !stop; ++i) {
            const bool key = i % linkKeyInterval == 0;
            const auto unit = makeAccessUnit(key, key ? linkKeyBytes : linkDeltaBytes, i);
            {
                std::scoped_lock guard(lock);
                sentAt.push_back(LinkClock::now());
            }
            video->sendBinary(unit);
            next += 33ms;
            std::this_thread::sleep_until(next);  // the host's frame rate
        }
    });
    std::thread reader([&] {
        while (!stop) {
            auto message = helper->read(3s);  // a key frame comes at least every 0.8 s
            if (!message || message->text || message->data.size() < 2 || message->data[0] != 1) continue;
            const auto* payload = reinterpret_cast<const std::uint8_t*>(message->data.data()) + 1;
            const std::size_t size = message->data.size() - 1;
            const bool key = size > 4 && (payload[4] & 0x1F) == 7;
            std::scoped_lock guard(lock);
            arrivals.push_back({accessUnitTag(payload, size), key, LinkClock::now()});
        }
    });

    std::vector<AgeSample> ages;
    auto runFor = [&](std::chrono::milliseconds span) {
        const auto end = LinkClock::now() + span;
        while (LinkClock::now() < end) {
            std::this_thread::sleep_for(100ms);  // sampling the figures, not waiting for them
            if (auto stats = created.room->helperMediaStats()) ages.push_back({LinkClock::now(), stats->queueAge});
        }
        return LinkClock::now();
    };
    const auto start = LinkClock::now();
    const auto slowEnd = runFor(10s);
    link_->shape(ShapedLink::Direction::down, eightMegabit);
    const auto fastEnd = runFor(3s);
    link_->shape(ShapedLink::Direction::down, oneMegabit);
    const auto stepEnd = runFor(5s);
    stop = true;
    pump.join();
    reader.join();
    const auto stats = created.room->helperMediaStats();
    ASSERT_TRUE(stats);

    std::scoped_lock guard(lock);
    // The delay of each unit the helper got, by when it arrived.
    auto delays = [&](LinkClock::time_point from, LinkClock::time_point until) {
        std::vector<std::uint64_t> ms;
        for (const auto& a : arrivals) {
            if (a.at < from || a.at >= until) continue;
            ms.push_back(static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(a.at - sentAt.at(a.tag)).count()));
        }
        return ms;
    };
    auto maxAge = [&](LinkClock::time_point from, LinkClock::time_point until) {
        std::chrono::milliseconds most{0};
        for (const auto& s : ages)
            if (s.at >= from && s.at < until) most = std::max(most, s.age);
        return most;
    };
    const auto early = delays(start, start + 4s);
    const auto late = delays(slowEnd - 4s, slowEnd);
    const auto fast = delays(fastEnd - 2s, fastEnd);
    const auto drained = delays(stepEnd - 2s, stepEnd);
    std::printf("[ figures ] 1 Mbit/s: delay p50/max first 4 s %llu/%llu ms, last 4 s %llu/%llu ms, queue age max %lld ms;"
                " 8 Mbit/s: %llu/%llu ms; 2 s after the step back down: %llu/%llu ms, queue age max %lld ms\n",
                static_cast<unsigned long long>(percentileMs(early, 0.5)),
                static_cast<unsigned long long>(percentileMs(early, 1)),
                static_cast<unsigned long long>(percentileMs(late, 0.5)),
                static_cast<unsigned long long>(percentileMs(late, 1)),
                static_cast<long long>(maxAge(slowEnd - 6s, slowEnd).count()),
                static_cast<unsigned long long>(percentileMs(fast, 0.5)),
                static_cast<unsigned long long>(percentileMs(fast, 1)),
                static_cast<unsigned long long>(percentileMs(drained, 0.5)),
                static_cast<unsigned long long>(percentileMs(drained, 1)),
                static_cast<long long>(maxAge(stepEnd - 2s, stepEnd).count()));
    std::printf("[ figures ] sent %llu frames (%llu bytes), acked %llu bytes; dropped: full %llu, age %llu, "
                "no reference %llu, replaced %llu; restarts %llu\n",
                static_cast<unsigned long long>(stats->videoFramesSent),
                static_cast<unsigned long long>(stats->videoBytesSent),
                static_cast<unsigned long long>(stats->bytesAcked),
                static_cast<unsigned long long>(stats->videoDrops.full),
                static_cast<unsigned long long>(stats->videoDrops.age),
                static_cast<unsigned long long>(stats->videoDrops.noReference),
                static_cast<unsigned long long>(stats->videoDrops.replaced),
                static_cast<unsigned long long>(stats->restarts));

    // Frames reached the helper in every phase, and the link, not the relay, was the limit.
    ASSERT_FALSE(late.empty());
    ASSERT_FALSE(fast.empty());
    ASSERT_FALSE(drained.empty());
    EXPECT_GT(stats->videoDrops.total(), 0u);
    EXPECT_GT(stats->bytesAcked, stats->videoBytesSent / 2);
    // No build-up on 1 Mbit/s: the kernel's former ~500 KB alone would be 4 s by now.
    EXPECT_LE(percentileMs(late, 1), 1500u);
    EXPECT_LE(percentileMs(late, 0.5), percentileMs(early, 0.5) + 500);
    EXPECT_LE(maxAge(slowEnd - 6s, slowEnd), 1000ms);
    // After the step from 8 back to 1 Mbit/s the backlog no longer adds up: what the 8 Mbit/s
    // phase left in flight and in the link's buffer drains. Alone this measures about 0.7 s;
    // beside a loaded suite (the link's filter is a process polling on a shared CPU) 1.7 s at
    // the median and 2.0 s for the last unit were seen, with the queue itself at 0.4 s. The old
    // relay was at 3.6 s and growing.
    EXPECT_LE(percentileMs(drained, 0.5), 2500u);
    EXPECT_LE(percentileMs(drained, 1), 3500u);
    EXPECT_LE(maxAge(stepEnd - 2s, stepEnd), 1000ms);
    // The chain: the first unit is a key frame, every delta follows the unit before it.
    ASSERT_FALSE(arrivals.empty());
    EXPECT_TRUE(arrivals.front().key);
    std::size_t broken = 0;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        if (!arrivals[i].key && arrivals[i].tag != arrivals[i - 1].tag + 1) ++broken;
    }
    EXPECT_EQ(broken, 0u) << "of " << arrivals.size() << " units";
}

}  // namespace vantorel::server::testing
