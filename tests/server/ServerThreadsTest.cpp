// The relay on several network threads, over real loopback sockets: many
// rooms relay video and chat at once while others end and new ones start, and
// within each room every frame and every chat message arrives exactly once
// and in the order it was sent.
#include "tests/server/ServerFixture.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::server::testing {
namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr int rooms = 8;
constexpr int roundsPerRoom = 3;
constexpr std::uint64_t frames = 60;  // a key frame, then deltas
constexpr int chats = 20;             // each way
constexpr std::size_t frameBytes = 4000;

class RelayThreads : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        auto config = defaultConfig();
        config.threads = 4;
        // Nothing may be dropped by design here: queues and chat rates with room to spare.
        config.limits.helperVideoQueue = 1000;
        config.limits.helperVideoQueueBytes = 64 * 1024 * 1024;
        config.limits.chatBurst = 1000;
        config.limits.chatPerSecond = 1000;
        config.limits.maxRoomsPerAccount = 64;
        startServer(config);
        token = deviceToken();
    }

    // One session from start to end: "" when everything arrived once and in order.
    std::string runSession(int room, int round);

    std::string token;
};

std::string chatId(const std::string& who, int room, int round, int i) {
    return who + "-" + std::to_string(room) + "-" + std::to_string(round) + "-" + std::to_string(i);
}

// The chat one side sees: the room relays every message to both sides (its
// sender included), numbered; each sender's must come in the order sent.
class ChatOrder {
public:
    ChatOrder(int room, int round) : room_(room), round_(round) {}

    // "" while in order, else what went wrong.
    std::string take(const json::object& o) {
        if (o.at("type").as_string() == "ack") {
            ++acks_;
            return {};
        }
        if (o.at("type").as_string() != "message") return {};
        const std::string id(o.at("id").as_string());
        const bool fromHost = id.starts_with("host-");
        int& next = fromHost ? fromHost_ : fromHelper_;
        const auto expected = chatId(fromHost ? "host" : "helper", room_, round_, next);
        const auto seq = o.at("seq").as_int64();
        if (id != expected || seq <= lastSeq_) return "chat " + json::serialize(o) + " where " + expected + " was due";
        lastSeq_ = seq;
        ++next;
        return {};
    }
    bool complete() const { return fromHost_ == chats && fromHelper_ == chats && acks_ == chats; }
    std::string counts() const {
        return std::to_string(fromHost_) + " host chats, " + std::to_string(fromHelper_) + " helper chats, " +
               std::to_string(acks_) + " acks";
    }

private:
    int room_;
    int round_;
    int fromHost_ = 0;
    int fromHelper_ = 0;
    int acks_ = 0;
    std::int64_t lastSeq_ = 0;
};

// What the helper saw of its session, filled by its own thread.
struct HelperLog {
    explicit HelperLog(int room, int round) : chat(room, round) {}
    std::string failure;
    std::uint64_t nextFrame = 0;
    ChatOrder chat;
    bool ended = false;
};

// The helper's side, on a thread of its own (a TestSocket is used by one
// thread): sends its chat messages, then reads until "ended".
void runHelper(TestSocket& helper, int room, int round, HelperLog& log, std::promise<void>& allArrived) {
    for (int i = 0; i < chats; ++i) {
        helper.sendJson(chatMessage(chatId("helper", room, round, i), "text", "from the helper"));
    }
    bool announced = false;
    while (!log.ended && log.failure.empty()) {
        auto message = helper.read(10s);
        if (!message) {
            log.failure = "helper socket closed or silent before \"ended\"";
            break;
        }
        if (!message->text) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(message->data.data());
            if (message->data.size() < 2 || bytes[0] != 1) {
                log.failure = "not a video frame";
                break;
            }
            const auto tag = accessUnitTag(bytes + 1, message->data.size() - 1);
            if (tag != log.nextFrame) {
                log.failure = "frame " + std::to_string(tag) + " where " + std::to_string(log.nextFrame) + " was due";
                break;
            }
            ++log.nextFrame;
        } else {
            auto o = json::parse(message->data).as_object();
            if (o.at("type").as_string() == "ended") log.ended = true;
            log.failure = log.chat.take(o);
        }
        if (!announced && log.nextFrame == frames && log.chat.complete()) {
            announced = true;
            allArrived.set_value();
        }
    }
    if (!announced) allArrived.set_value();
}

std::string RelayThreads::runSession(int room, int round) {
    const auto session = createSession(token);
    const std::string clientId = "client-" + std::to_string(room);
    auto control = hostSocket(session, "control", clientId);
    control->sendJson(stateMessage(true, false, false));
    for (;;) {
        auto snapshot = control->readType("snapshot");
        if (snapshot.at("sharing").as_bool()) break;
    }
    auto video = hostSocket(session, "video", clientId);
    auto helper = helperSocket(session, true);

    HelperLog log(room, round);
    std::promise<void> allArrived;
    auto arrived = allArrived.get_future();
    std::thread helperThread([&] { runHelper(*helper, room, round, log, allArrived); });

    // The host sends frames and chat messages interleaved, while the helper sends its own.
    int chatsSent = 0;
    for (std::uint64_t i = 0; i < frames; ++i) {
        video->sendBinary(makeAccessUnit(i == 0, frameBytes, i));
        if (i % 3 == 0 && chatsSent < chats) {
            control->sendJson(chatMessage(chatId("host", room, round, chatsSent++), "text", "from the host"));
        }
    }
    while (chatsSent < chats) {
        control->sendJson(chatMessage(chatId("host", room, round, chatsSent++), "text", "from the host"));
    }

    // The host sees both sides' messages once and in order, and its own acknowledged.
    std::string failure;
    ChatOrder chat(room, round);
    while (failure.empty() && !chat.complete()) {
        auto message = control->read(10s);
        if (!message || !message->text) {
            failure = "host control closed, silent or binary after " + chat.counts();
            break;
        }
        failure = chat.take(json::parse(message->data).as_object());
    }
    // The session ends once the helper has everything (frames travel on another socket).
    const bool complete = arrived.wait_for(20s) == std::future_status::ready;
    control->sendJson(json::object{{"type", "end"}});
    const auto closed = control->waitClosed(10s);
    helperThread.join();

    const std::string where = "room " + std::to_string(room) + " round " + std::to_string(round) + ": ";
    if (!failure.empty()) return where + "host: " + failure;
    if (!log.failure.empty()) return where + "helper: " + log.failure;
    if (!complete || log.nextFrame != frames || !log.chat.complete()) {
        return where + "the helper got " + std::to_string(log.nextFrame) + " frames, " + log.chat.counts();
    }
    if (!log.ended || closed.first != 1000) return where + "the session did not end cleanly";
    return {};
}

TEST_F(RelayThreads, ManyRoomsRelayAtOnceWithEveryFrameAndMessageOnceAndInOrder) {
    ASSERT_EQ(server_->threads(), 4u);
    std::vector<std::future<std::vector<std::string>>> workers;
    for (int room = 0; room < rooms; ++room) {
        workers.push_back(std::async(std::launch::async, [this, room] {
            std::vector<std::string> failures;
            // Rooms end and new ones start while the other workers' rooms relay.
            for (int round = 0; round < roundsPerRoom; ++round) {
                try {
                    if (auto failure = runSession(room, round); !failure.empty()) failures.push_back(failure);
                } catch (const std::exception& error) {
                    failures.push_back("room " + std::to_string(room) + " round " + std::to_string(round) + ": " +
                                       error.what());
                }
            }
            return failures;
        }));
    }
    for (auto& worker : workers) {
        for (const auto& failure : worker.get()) ADD_FAILURE() << failure;
    }
    // Every room has ended and been forgotten.
    const auto deadline = Clock::now() + 5s;
    while (server_->rooms().size() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server_->rooms().size(), 0u);
}

}  // namespace
}  // namespace vantorel::server::testing
