// The connection's handling of a control-channel message, whole: a real
// HostConnection signs in to the session test server on loopback, opens its
// control WebSocket and gets the usual snapshot, then the input as one text
// message, then a chat message with a fresh identifier that marks the end.
// The handler is private to the connection and reached only through its
// socket, so this target goes through the socket, at about 300 inputs a
// second under ASan.
//
// Before the socket, the input goes through the codec as the connection
// decodes it: a message that decodes comes back equal through its own
// encoding (as an object; as text it must decode again, not compared: Boost.JSON
// 1.81 reads some doubles back one unit in the last place off).
//
// After the input the connection either carries on (the marker arrives),
// drops the socket to reconnect (a message it refuses), or finishes (a fatal
// refusal, or "ended"); nothing else. Events are only those a control message
// can cause, a failure always has its text from a known error, and the end
// comes within a generous deadline.
#include "core/connection/HostConnection.h"
#include "core/wire/ChatMessage.h"
#include "core/wire/Messages.h"
#include "tests/support/IoThread.h"
#include "tests/support/SessionTestServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace vantorel;
using namespace std::chrono_literals;
namespace asio = boost::asio;

struct Harness {
    test::IoThread network{"fuzz.net"};
    std::unique_ptr<test::SessionTestServer> session;
    std::size_t sessionUses = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::string message;  // the input under test
    std::string marker;   // the closing chat message's identifier
    std::vector<HostEvent> events;
    bool streamFinished = false;

    // A fresh server now and then: it records every socket it ever had.
    void freshSession() {
        if (session && sessionUses < 500) return;
        session = std::make_unique<test::SessionTestServer>();
        sessionUses = 0;
        session->setHook([this](test::ServerSocket& socket, const boost::json::object& received) {
            const auto* type = received.if_contains("type");
            if (socket.channel() != "control" || !type || *type != "auth") return false;
            std::string text, id;
            {
                std::lock_guard lock(mutex);
                text = message;
                id = marker;
            }
            socket.sendText(boost::json::serialize(session->snapshot()));
            socket.sendText(text);
            const wire::ServerMessage closing = ChatMessage{id, MessageKind::text, "marker", "helper", 1, 0};
            socket.sendText(wire::encode(closing));
            return true;
        });
    }
};

void checkCodec(std::string_view text) {
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) return;
    const auto decoded = wire::decodeServerMessage(value.as_object(), wire::Role::host);
    if (decoded.message.has_value() != decoded.error.empty()) __builtin_trap();
    if (!decoded.message) return;
    const auto again = wire::decodeServerMessage(wire::toJson(*decoded.message), wire::Role::host);
    if (!again.message || !(*again.message == *decoded.message)) __builtin_trap();
    const boost::json::value reparsed = boost::json::parse(wire::encode(*decoded.message));
    if (!wire::decodeServerMessage(reparsed.as_object(), wire::Role::host).message) __builtin_trap();
}

Harness& harness() {
    static Harness* h = new Harness;  // left to the process's end: its thread runs until then
    return *h;
}

bool isMarker(const HostEvent& event, const std::string& marker) {
    const auto* message = event.get<HostEvent::Message>();
    return message && message->message.id == marker;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Each connection's client loads the system CA store, about 300 ms here
    // under ASan; the connection is plain WebSocket on loopback and needs none.
    ::setenv("SSL_CERT_FILE", "/dev/null", 1);
    ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
    // The harness keeps state across inputs (the server records its sockets, the
    // threads their pools), so nearly every input ends with more allocations than
    // frees, and libFuzzer then scans the whole heap for leaks after it: 9 of the
    // 10 ms an input took, 32 inputs a second in all. Leaks are still reported
    // when the process ends. The option goes first, so one given on the command
    // line wins.
    static std::vector<char*> arguments;
    static char noLeakScan[] = "-detect_leaks=0";
    arguments.assign(*argv, *argv + *argc);
    arguments.insert(arguments.begin() + 1, noLeakScan);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint64_t counter = 0;
    checkCodec(std::string_view(reinterpret_cast<const char*>(data), size));
    Harness& h = harness();
    h.freshSession();
    ++h.sessionUses;
    {
        std::lock_guard lock(h.mutex);
        h.message.assign(reinterpret_cast<const char*>(data), size);
        h.marker = "marker-" + std::to_string(++counter);
        h.events.clear();
        h.streamFinished = false;
    }

    ConnectionOptions options;
    auto connection = std::make_unique<HostConnection>(h.network.executor(), h.session->url(), options);
    auto stream = connection->events();
    auto consume = [&h, stream]() -> asio::awaitable<void> {
        for (;;) {
            std::optional<HostEvent> event = co_await stream->next();
            std::lock_guard lock(h.mutex);
            if (!event) {
                h.streamFinished = true;
                h.changed.notify_all();
                co_return;
            }
            h.events.push_back(std::move(*event));
            h.changed.notify_all();
        }
    };
    asio::co_spawn(h.network.executor(), consume, asio::detached);
    auto starting = connection->start("device-token");
    asio::co_spawn(h.network.executor(), std::move(starting), asio::detached);

    // Waits until the input has had its effect: the marker, a reconnection or the end.
    auto settled = [&] {
        for (const auto& event : h.events) {
            if (isMarker(event, h.marker)) return true;
            const auto* connectionState = event.get<HostEvent::Connection>();
            if (connectionState && connectionState->state == ConnectionState::reconnecting) return true;
        }
        return h.streamFinished;
    };
    {
        std::unique_lock lock(h.mutex);
        if (!h.changed.wait_for(lock, 30s, settled)) __builtin_trap();
        bool connected = false;
        for (const auto& event : h.events) {
            if (event.is<HostEvent::Connection>()) {
                connected = true;
            } else if (const auto* failure = event.get<HostEvent::Failure>()) {
                // An error's text comes from a CoreError or DecodingError, never the catch-all.
                if (failure->text.empty() || failure->text == "Unknown error.") __builtin_trap();
            } else if (!event.is<HostEvent::Created>() && !event.is<HostEvent::Snapshot>() &&
                       !event.is<HostEvent::Message>() && !event.is<HostEvent::Ended>()) {
                __builtin_trap();
            }
        }
        if (!connected) __builtin_trap();  // the harness itself failed: no control channel
    }
    connection.reset();
    std::unique_lock lock(h.mutex);
    if (!h.changed.wait_for(lock, 30s, [&] { return h.streamFinished; })) __builtin_trap();
    return 0;
}
