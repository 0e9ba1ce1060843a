// One server-side WebSocket: accepts the upgrade, reads "auth" within the
// time limit, asks the room to admit it, then reads messages into the room
// while its writer coroutine drains the OutgoingQueue, one write in flight.
// Templated on the transport; instantiated in the .cpp for the server's one,
// TcpOrTlsStream (plain TCP on loopback, or TLS, chosen per connection). The
// stream lives on its own strand: the reader, the writer, the deadlines and
// abort() run there. The Peer methods the room calls may come from any
// thread: they lock the queue (never calling out while it is held) and wake a
// sleeping writer through the strand. The peer owns itself through its two
// coroutines and ends when the socket closes.
#pragma once

#include "server/OutgoingQueue.h"
#include "server/Peer.h"
#include "server/Room.h"
#include "server/ServerConfig.h"
#include "server/SocketTarget.h"
#include "core/net/TransportInfo.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vantorel::server {

class RoomRegistry;

template <class Stream>
class WebSocketPeer final : public Peer, public std::enable_shared_from_this<WebSocketPeer<Stream>> {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    WebSocketPeer(Stream&& stream, const SessionLimits& limits, SocketTarget target);
    ~WebSocketPeer() override;

    // Runs the socket to its end. `rooms` must outlive the call.
    boost::asio::awaitable<void> run(Request request, RoomRegistry& rooms);
    // Closes the transport at once (server shutdown). On the stream's strand.
    void abort();

    void sendText(std::string json) override;
    void sendSnapshot(std::function<std::string()> make) override;
    void sendVideo(Bytes frame, bool keyframe) override;
    void sendAudio(Bytes packet) override;
    void restartVideo() override;
    void usePools(std::shared_ptr<BufferPool> video, std::shared_ptr<BufferPool> audio) override;
    void close(std::uint16_t code, std::string reason) override;
    std::chrono::steady_clock::time_point lastHeard() const override;
    const std::string& label() const override { return label_; }
    HelperMediaStats mediaStats() const override;

private:
    boost::asio::awaitable<void> writeLoop();
    // The "auth", decoded; none when the socket failed or sent binary.
    boost::asio::awaitable<std::optional<wire::Decoded<wire::ClientMessage>>> readAuth();
    // Decodes the text in the read buffer, and empties it.
    wire::Decoded<wire::ClientMessage> decodeReceived();
    // Reads messages into the room until the socket ends.
    boost::asio::awaitable<void> readMessages(std::shared_ptr<Room> room);
    // Wakes the writer; on the strand.
    void wake();
    // Wakes the writer if it sleeps, from any thread; `asleep` was read under the queue's lock.
    void wakeFromAnywhere(bool asleep);
    void heard();
    void armDeadline(boost::asio::steady_timer& timer, std::chrono::milliseconds after);

    boost::beast::websocket::stream<Stream> ws_;
    SessionLimits limits_;
    SocketTarget target_;
    std::string label_;
    mutable std::mutex queueMutex_;  // guards queue_, writerAsleep_, videoWriteSince_ and tcp_
    OutgoingQueue queue_;
    bool writerAsleep_ = false;
    // When the video frame being written was queued (its write still runs).
    std::optional<std::chrono::steady_clock::time_point> videoWriteSince_;
    TransportInfo tcp_;
    boost::asio::steady_timer wake_;
    boost::asio::steady_timer writeDeadline_;
    boost::asio::steady_timer readDeadline_;
    boost::beast::flat_buffer buffer_;
    std::atomic<std::chrono::steady_clock::rep> lastHeard_;
    // How long the close handshake may take (shorter after a refusal).
    std::chrono::milliseconds closeTimeout_;
    std::atomic<bool> finished_ = false;
    bool writerDone_ = false;
};

}  // namespace vantorel::server
