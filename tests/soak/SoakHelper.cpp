/*
 * Joins the room with a blocking connect, handshake and auth message, then runs two coroutines on
 * one io_context until the socket fails or the destructor asks for an end. The sender writes
 * numbered chat messages; the reader matches acknowledgements to the texts sent, keeps the host's
 * texts and passes video frames to onFrame(). Both run on the helper's thread and share the map of
 * waiting messages without a lock, while the results the getters copy out are guarded by mutex_.
 */
#include "tests/soak/SoakHelper.h"

#include "tests/server/ServerTestClient.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <pthread.h>

#include <map>
#include <optional>

namespace vantorel::soak {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The thread starts in the initialiser list and uses the other members at once, so thread_ must
// stay the last one declared.
SoakHelper::SoakHelper(std::uint16_t port, std::string roomId, std::string helperToken, int maxMessages,
                       std::chrono::milliseconds messageInterval)
    : port_(port),
      roomId_(std::move(roomId)),
      token_(std::move(helperToken)),
      maxMessages_(maxMessages),
      interval_(messageInterval),
      thread_([this] { run(); }) {}

// The sender notices stop_ only after its current wait, so this can block for about one message
// interval.
SoakHelper::~SoakHelper() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> SoakHelper::hostTexts() const {
    std::lock_guard lock(mutex_);
    return hostTexts_;
}

std::vector<std::string> SoakHelper::acknowledged() const {
    std::lock_guard lock(mutex_);
    return acknowledged_;
}

SoakHelper::Video SoakHelper::video() const {
    std::lock_guard lock(mutex_);
    return video_;
}

std::vector<std::string> SoakHelper::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

void SoakHelper::run() {
    pthread_setname_np(pthread_self(), "soak.helper");
    auto problem = [this](std::string text) {
        std::lock_guard lock(mutex_);
        problems_.push_back(std::move(text));
    };
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    try {
        beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        ws.handshake("127.0.0.1:" + std::to_string(port_), "/ws/" + roomId_ + "/helper");
        ws.read_message_max(4 * 1024 * 1024);
        ws.write(asio::buffer(json::serialize(json::object{{"type", "auth"}, {"token", token_}, {"video", true}})));
    } catch (const std::exception& error) {
        problem(std::string("the helper could not join: ") + error.what());
        return;
    }

    // id -> text of messages sent and not yet acknowledged; on the io thread.
    std::map<std::string, std::string> waiting;
    auto sender = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io);
        int sent = 0;
        while (!stop_) {
            if (sending_ && sent < maxMessages_) {
                const std::string id = "helper-" + std::to_string(sent);
                const std::string text = "helper message " + std::to_string(sent);
                // Entered before the write, since the reader may see the acknowledgement while
                // this coroutine is still suspended in it.
                waiting.emplace(id, text);
                ++sent;
                const std::string message =
                    json::serialize(json::object{{"type", "message"}, {"id", id}, {"kind", "text"}, {"text", text}});
                co_await ws.async_write(asio::buffer(message), asio::use_awaitable);
                timer.expires_after(interval_);
            } else {
                // Also taken once maxMessages_ is reached: the loop has to keep running to notice
                // stop_.
                timer.expires_after(20ms);
            }
            co_await timer.async_wait(asio::use_awaitable);
        }
        boost::system::error_code ignored;
        // Closing the socket fails the reader's pending read, which lets io.run() return. No
        // WebSocket close handshake takes place.
        beast::get_lowest_layer(ws).socket().close(ignored);
    };
    auto reader = [&]() -> asio::awaitable<void> {
        beast::flat_buffer buffer;
        std::optional<std::uint64_t> lastTag;
        for (;;) {
            buffer.clear();
            co_await ws.async_read(buffer, asio::use_awaitable);
            const auto data = buffer.cdata();
            const auto* bytes = static_cast<const std::uint8_t*>(data.data());
            if (!ws.got_text()) {
                if (data.size() < 6 || bytes[0] != 1) continue;  // audio, or nothing to check
                // The size check above keeps bytes[5] in range. The low five bits of an H.264 NAL
                // header are its type, and 7, a sequence parameter set, is taken as the mark of a
                // key frame: 0x67 & 0x1F is 7.
                onFrame((bytes[5] & 0x1F) == 7, server::testing::accessUnitTag(bytes + 1, data.size() - 1), lastTag);
                continue;
            }
            const json::value parsed =
                json::parse(std::string_view(static_cast<const char*>(data.data()), data.size()));
            const auto& object = parsed.as_object();
            const std::string_view type = object.at("type").as_string();
            if (type == "message" && object.at("sender").as_string() == "host") {
                std::lock_guard lock(mutex_);
                hostTexts_.emplace_back(object.at("text").as_string());
            } else if (type == "ack") {
                const std::string id(object.at("id").as_string());
                auto it = waiting.find(id);
                // An id leaves the map with its first acknowledgement, so a second one for the
                // same message is reported here too. problem() locks mutex_ itself, so the lock
                // below must come after it.
                if (it == waiting.end()) {
                    problem("an acknowledgement for an unknown message " + id);
                    continue;
                }
                std::lock_guard lock(mutex_);
                acknowledged_.push_back(it->second);
                waiting.erase(it);
            } else if (type == "error" || type == "ended") {
                problem("the server sent " + json::serialize(object));
            }
        }
    };
    // Called when either coroutine ends. Once stop_ is set a socket error is expected; setting it
    // here after a failure ends the sender's loop and keeps a second error out of the list.
    auto failed = [&](std::exception_ptr error) {
        if (!error || stop_) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            problem(std::string("the helper socket failed: ") + e.what());
        }
        stop_ = true;
    };
    asio::co_spawn(io, sender, failed);
    asio::co_spawn(io, reader, failed);
    io.run();
}

void SoakHelper::onFrame(bool key, std::uint64_t tag, std::optional<std::uint64_t>& lastTag) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    // The default time point means no frame has come yet, so the first one yields no pause.
    if (video_.lastFrame != Clock::time_point{}) {
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(now - video_.lastFrame);
        if (pause > 300ms) ++video_.pauses;
        video_.longestPause = std::max(video_.longestPause, pause);
    }
    video_.lastFrame = now;
    if (key) {
        ++video_.keyFrames;
    } else {
        ++video_.deltas;
        // After tag 41, delta 42 is fine and 44 is broken. lastTag moves on regardless, so 45 is
        // fine again and one gap counts once, however many frames it lost. A delta before any
        // other frame is broken too.
        if (!lastTag || tag != *lastTag + 1) ++video_.broken;
    }
    lastTag = tag;
}

}  // namespace vantorel::soak
