// The server's handling of host and helper WebSocket messages, through the
// room's own entry points (admission, text and binary messages, a socket
// closing), for one room per input with the host's three channels and the
// helper seated. The peers are fakes: a socket per input would cut the rate
// to a few hundred inputs a second, and the framing is Beast's.
//
// The input is a script read by FuzzedDataProvider: which peer says what
// (any text or bytes), which socket closes and who comes back with which
// token and client identifier. Texts go through the codec as the socket
// decodes them; a text that decodes must encode back to one that decodes to
// the same message.
//
// Checks on everything the room sends: each text decodes, by the codec, as a
// message its receiver (host or helper) receives; snapshots made when
// "written" are the same; close reasons fit a close frame (at most 123 bytes,
// close codes 1000, 1001 or 1008); relayed media carry their tag byte.
#include "core/wire/Channel.h"
#include "core/wire/Messages.h"
#include "core/wire/Protocol.h"
#include "server/Peer.h"
#include "server/Room.h"
#include "server/RoomRegistry.h"
#include "server/ServerConfig.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace vantorel::server;

void checkText(const std::string& text, vantorel::wire::Role receiver) {
    if (text.empty()) return;
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) __builtin_trap();
    if (!vantorel::wire::decodeServerMessage(value.as_object(), receiver).message) __builtin_trap();
}

// The text as its socket decodes it; a message that decodes survives its own encoding.
vantorel::wire::Decoded<vantorel::wire::ClientMessage> decoded(const std::string& text, vantorel::wire::Role sender) {
    auto message = vantorel::wire::decodeClientMessage(text, sender);
    if (message.message) {
        const auto again = vantorel::wire::decodeClientMessage(vantorel::wire::encode(*message.message), sender);
        if (!again.message || !(*again.message == *message.message)) __builtin_trap();
    }
    return message;
}

class FakePeer final : public Peer {
public:
    explicit FakePeer(std::string label, vantorel::wire::Role role) : label_(std::move(label)), role_(role) {}

    void sendText(std::string json) override {
        if (closed_) return;
        checkText(json, role_);
    }
    void sendSnapshot(std::function<std::string()> make) override {
        if (!closed_) pending_ = std::move(make);
    }
    void sendVideo(vantorel::Bytes frame, bool) override {
        if (frame.empty() || frame[0] != vantorel::wire::helperVideoTag) __builtin_trap();
    }
    void sendAudio(vantorel::Bytes packet) override {
        if (packet.empty() || packet[0] != vantorel::wire::helperAudioTag) __builtin_trap();
    }
    void restartVideo() override {}
    void usePools(std::shared_ptr<BufferPool>, std::shared_ptr<BufferPool>) override {}
    void close(std::uint16_t code, std::string reason) override {
        if (code != 1000 && code != 1001 && code != 1008) __builtin_trap();
        if (reason.size() > 123) __builtin_trap();
        // The waiting snapshot is still made (by flush(), outside the room's lock).
        closed_ = true;
    }
    std::chrono::steady_clock::time_point lastHeard() const override { return std::chrono::steady_clock::now(); }
    const std::string& label() const override { return label_; }

    // The writer's turn: a waiting snapshot is made now.
    void flush() {
        if (!pending_) return;
        auto make = std::move(pending_);
        pending_ = nullptr;
        checkText(make(), role_);
    }
    bool closed() const { return closed_; }

private:
    std::string label_;
    vantorel::wire::Role role_;
    std::function<std::string()> pending_;
    bool closed_ = false;
};

struct Harness {
    asio::io_context io;
    SessionLimits limits;
    RoomRegistry rooms{io.get_executor(), limits};
};

Harness& harness() {
    static Harness h;
    return h;
}

constexpr std::array channels{vantorel::Channel::control, vantorel::Channel::video, vantorel::Channel::audio};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = harness();
    FuzzedDataProvider input(data, size);
    auto created = h.rooms.create(1);
    auto* made = std::get_if<RoomRegistry::Created>(&created);
    if (!made) __builtin_trap();
    const std::shared_ptr<Room> room = made->room;

    // Seats 0-2: the host's channels; 3: the helper.
    std::array<std::shared_ptr<FakePeer>, 4> peers;
    auto admit = [&](std::size_t seat, std::string_view token, const std::string& clientId) {
        auto peer = std::make_shared<FakePeer>(seat == 3 ? "helper" : "host",
                                               seat == 3 ? vantorel::wire::Role::helper : vantorel::wire::Role::host);
        Room::Refusal refusal;
        if (seat == 3) {
            const bool video = input.ConsumeBool();
            const std::optional<std::int64_t> pointer =
                input.ConsumeBool() ? std::optional<std::int64_t>(vantorel::wire::pointerVersion) : std::nullopt;
            const bool opus = input.ConsumeBool();
            refusal = room->admitHelper(vantorel::wire::HelperAuth{std::string(token), video, pointer, opus}, peer);
        } else {
            vantorel::wire::HostAuth auth{std::string(token), clientId, {}};
            if (seat == 0) {
                auth.capabilities.imageChat = input.ConsumeBool();
                if (input.ConsumeBool()) auth.capabilities.pointer = vantorel::wire::pointerVersion;
                auth.capabilities.opusAudio = input.ConsumeBool();
            }
            refusal = room->admitHost(channels[seat], auth, peer);
        }
        if (!refusal) {
            if (peers[seat] && !peers[seat]->closed()) room->detach(peers[seat]);
            peers[seat] = peer;
        } else if (refusal->size() > 123) {
            __builtin_trap();
        }
    };
    for (std::size_t seat = 0; seat < 4; ++seat)
        admit(seat, seat == 3 ? made->helperToken : made->hostToken, "client-1");

    while (input.remaining_bytes() > 0) {
        const auto seat = input.ConsumeIntegralInRange<std::size_t>(0, 3);
        const std::shared_ptr<Peer> peer = peers[seat];
        if (!peer) continue;
        switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0: {
            const std::string text = input.ConsumeRandomLengthString(4096);
            if (seat == 3)
                room->helperMessage(peer, decoded(text, vantorel::wire::Role::helper));
            else
                room->hostMessage(channels[seat], peer, decoded(text, vantorel::wire::Role::host));
            break;
        }
        case 1: {
            const std::string bytes = input.ConsumeRandomLengthString(4096);
            if (seat == 3)
                room->helperBinary(peer);
            else
                room->hostBinary(channels[seat], peer,
                                 std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            break;
        }
        case 2:
            room->detach(peer);
            break;
        case 3: {
            const bool rightToken = input.ConsumeBool();
            const std::string token =
                rightToken ? (seat == 3 ? made->helperToken : made->hostToken) : input.ConsumeRandomLengthString(300);
            // The socket admits host client identifiers of 1 to 128 characters only.
            std::string clientId = input.ConsumeBool() ? "client-1" : input.ConsumeRandomLengthString(128);
            if (clientId.empty()) clientId = "client-2";
            admit(seat, token, clientId);
            break;
        }
        default:
            h.io.poll();
            h.io.restart();
            break;
        }
        for (auto& p : peers)
            if (p) p->flush();
        if (room->ended()) break;
    }
    room->end("fuzz");
    for (auto& p : peers)
        if (p) p->flush();
    h.io.poll();
    h.io.restart();
    return 0;
}
