#include "server/WebSocketPeer.h"

#include "core/net/TcpOrTlsStream.h"
#include "core/wire/PointerMessages.h"
#include "core/wire/Protocol.h"
#include "server/Log.h"
#include "server/Metrics.h"
#include "server/RoomRegistry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <utility>

namespace vantorel::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t authMessageLimit = 4096;
// The former bound towards a helper (the benchmark's old behaviour); Linux doubles it.
constexpr int helperSendBuffer = 256 * 1024;

// Applied only once a peer is admitted; until then authMessageLimit holds. A helper's limit
// ignores the channel. The return after the switch gives a value outside the three cases the small
// limit.
std::size_t messageLimit(const SocketTarget& t) {
    if (t.role == SocketTarget::Role::helper) return 512 * 1024;  // an image message and its JSON
    switch (t.channel) {
    case Channel::control:
        return 256 * 1024;
    case Channel::video:
        return wire::maxVideoPayload;
    case Channel::audio:
        return wire::maxAudioPayload;
    }
    return authMessageLimit;
}

OutgoingQueue::Limits queueLimits(const SessionLimits& limits) {
    OutgoingQueue::Limits q;
    q.texts = limits.maxQueuedText;
    q.textBytes = limits.maxQueuedTextBytes;
    q.video = limits.helperVideoQueue;
    q.videoBytes = limits.helperVideoQueueBytes;
    q.audio = limits.helperAudioQueue;
    q.videoAge = limits.helperVideoQueueAge;
    return q;
}

// Keeps a peer registered in its room for as long as it lives, and lets go
// of the room's channel however the reader ends (an exception included).
class RoomSeat {
public:
    RoomSeat(std::shared_ptr<Room> room, std::shared_ptr<Peer> peer) : room_(std::move(room)), peer_(std::move(peer)) {}
    RoomSeat(const RoomSeat&) = delete;
    RoomSeat& operator=(const RoomSeat&) = delete;
    ~RoomSeat() {
        // An exception leaving a destructor would end the program, so a failing detach() is logged
        // here instead.
        try {
            room_->detach(peer_);
        } catch (const std::exception& error) {
            logLine(peer_->label() + ": leaving the room failed: " + error.what());
        }
    }

private:
    std::shared_ptr<Room> room_;
    std::shared_ptr<Peer> peer_;
};

wire::Role roleOf(const SocketTarget& t) {
    return t.role == SocketTarget::Role::host ? wire::Role::host : wire::Role::helper;
}

std::string makeLabel(const SocketTarget& t) {
    std::string label = "room " + roomLabel(t.roomId) + " ";
    if (t.role == SocketTarget::Role::helper) return label + std::string(wire::roleHelper);
    return label + std::string(wire::roleHost) + "/" + std::string(channelName(t.channel));
}

}  // namespace

// The initialisers follow the order of the fields: ws_ comes first because the three timers take
// its executor, and label_ is built from the field target_, since the parameter has been moved
// from by then.
template <class Stream>
WebSocketPeer<Stream>::WebSocketPeer(Stream&& stream, const SessionLimits& limits, SocketTarget target)
    : ws_(std::move(stream)),
      limits_(limits),
      target_(std::move(target)),
      label_(makeLabel(target_)),
      queue_(queueLimits(limits)),
      wake_(ws_.get_executor()),
      writeDeadline_(ws_.get_executor()),
      readDeadline_(ws_.get_executor()),
      lastHeard_(Clock::now().time_since_epoch().count()),
      closeTimeout_(limits.writeTimeout) {}

template <class Stream>
WebSocketPeer<Stream>::~WebSocketPeer() = default;

// Re-arming a timer cancels its earlier wait, whose handler then sees an error and returns, as it
// does after cancel(). So abort() runs only when the time has passed. The handler holds a weak
// pointer, so a pending deadline does not keep the peer alive.
template <class Stream>
void WebSocketPeer<Stream>::armDeadline(asio::steady_timer& timer, std::chrono::milliseconds after) {
    timer.expires_after(after);
    timer.async_wait([weak = this->weak_from_this()](boost::system::error_code ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->abort();
    });
}

// Closing the socket makes a pending read or write complete with an error, which ends the loop
// that waits for it. A writer asleep on its timer has no such operation, hence the wake(), with
// finished_ set first so that it sees the mark. Errors are ignored because the socket may already
// be closed.
template <class Stream>
void WebSocketPeer<Stream>::abort() {
    finished_ = true;
    writeDeadline_.cancel();
    readDeadline_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    wake();
}

template <class Stream>
void WebSocketPeer<Stream>::wake() {
    wake_.cancel();
}

template <class Stream>
void WebSocketPeer<Stream>::wakeFromAnywhere(bool asleep) {
    // Only a sleeping writer needs the hop; one that is busy pops the queue again.
    if (!asleep) return;
    // Timers are not thread-safe, so the cancel must run on the stream's executor. The captured
    // pointer keeps the peer alive until then.
    asio::dispatch(ws_.get_executor(), [self = this->shared_from_this()] { self->wake(); });
}

template <class Stream>
void WebSocketPeer<Stream>::heard() {
    lastHeard_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

template <class Stream>
Clock::time_point WebSocketPeer<Stream>::lastHeard() const {
    return Clock::time_point(Clock::duration(lastHeard_.load(std::memory_order_relaxed)));
}

template <class Stream>
void WebSocketPeer<Stream>::sendText(std::string json) {
    if (finished_) return;
    bool accepted = false;
    bool asleep = false;
    {
        std::scoped_lock lock(queueMutex_);
        accepted = queue_.pushText(std::move(json));
        // On a refused push the short circuit leaves writerAsleep_ set, so the close() below still
        // finds the sleeping writer and wakes it. That call waits until this lock is released,
        // because close() takes the same non-recursive mutex.
        asleep = accepted && std::exchange(writerAsleep_, false);
    }
    if (!accepted) {
        logLine(label_ + ": too far behind, closing");
        close(wire::closeGoingAway, "");
        return;
    }
    wakeFromAnywhere(asleep);
}

template <class Stream>
void WebSocketPeer<Stream>::sendSnapshot(std::function<std::string()> make) {
    if (finished_) return;
    bool asleep = false;
    {
        std::scoped_lock lock(queueMutex_);
        queue_.pushSnapshot(std::move(make));
        asleep = std::exchange(writerAsleep_, false);
    }
    wakeFromAnywhere(asleep);
}

template <class Stream>
void WebSocketPeer<Stream>::sendVideo(Bytes frame, bool keyframe) {
    bool asleep = false;
    {
        std::scoped_lock lock(queueMutex_);
        // Checked under the lock because recycle() also touches the queue. A frame that comes too
        // late is handed back instead of waiting in a queue that is no longer drained.
        if (finished_) {
            queue_.recycle(std::move(frame), OutgoingQueue::Media::video);
            return;
        }
        queue_.pushVideo(std::move(frame), keyframe);
        asleep = std::exchange(writerAsleep_, false);
    }
    wakeFromAnywhere(asleep);
}

template <class Stream>
void WebSocketPeer<Stream>::sendAudio(Bytes packet) {
    bool asleep = false;
    {
        std::scoped_lock lock(queueMutex_);
        if (finished_) {
            queue_.recycle(std::move(packet), OutgoingQueue::Media::audio);
            return;
        }
        queue_.pushAudio(std::move(packet));
        asleep = std::exchange(writerAsleep_, false);
    }
    wakeFromAnywhere(asleep);
}

template <class Stream>
void WebSocketPeer<Stream>::restartVideo() {
    std::scoped_lock lock(queueMutex_);
    queue_.restartVideo();
}

template <class Stream>
void WebSocketPeer<Stream>::usePools(std::shared_ptr<BufferPool> video, std::shared_ptr<BufferPool> audio) {
    std::scoped_lock lock(queueMutex_);
    queue_.usePools(std::move(video), std::move(audio));
}

template <class Stream>
HelperMediaStats WebSocketPeer<Stream>::mediaStats() const {
    const auto now = Clock::now();
    std::scoped_lock lock(queueMutex_);
    const OutgoingQueue::Stats& q = queue_.stats();
    HelperMediaStats s;
    s.videoFramesSent = q.videoSent;
    s.videoBytesSent = q.videoBytesSent;
    s.audioPacketsSent = q.audioSent;
    s.audioBytesSent = q.audioBytesSent;
    s.audioPacketsDropped = q.audioDropped;
    s.videoDrops = q.videoDrops;
    s.restarts = q.restarts;
    s.waitingForKeyframe = queue_.waitingForKeyframe();
    s.queuedFrames = static_cast<std::uint32_t>(queue_.queuedVideo());
    s.queuedBytes = queue_.queuedVideoBytes();
    std::optional<Clock::time_point> oldest = videoWriteSince_;
    if (const auto queued = queue_.oldestVideo(); queued && (!oldest || *queued < *oldest)) oldest = queued;
    if (oldest && *oldest < now) s.queueAge = std::chrono::duration_cast<std::chrono::milliseconds>(now - *oldest);
    s.bytesAcked = static_cast<std::uint64_t>(tcp_.bytesAcked);
    s.unsentBytes = static_cast<std::uint32_t>(tcp_.unsentBytes);
    s.deliveryRateBytesPerSecond = static_cast<std::uint64_t>(tcp_.deliveryRate);
    s.roundTrip = std::chrono::microseconds(tcp_.rttUs);
    s.minRoundTrip = std::chrono::microseconds(tcp_.minRttUs);
    return s;
}

// Queues the close instead of sending it, because the writer is the one place that writes messages
// to ws_. finished_ stays false, so the reader goes on until the handshake ends the socket.
template <class Stream>
void WebSocketPeer<Stream>::close(std::uint16_t code, std::string reason) {
    if (finished_) return;
    bool asleep = false;
    {
        std::scoped_lock lock(queueMutex_);
        queue_.pushClose(code, std::move(reason));
        asleep = std::exchange(writerAsleep_, false);
    }
    wakeFromAnywhere(asleep);
}

template <class Stream>
asio::awaitable<void> WebSocketPeer<Stream>::writeLoop() {
    auto self = this->shared_from_this();
    boost::system::error_code ec;
    for (;;) {
        std::optional<OutgoingQueue::Item> item;
        bool done = false;
        {
            std::scoped_lock lock(queueMutex_);
            const auto oldest = queue_.oldestVideo();
            item = queue_.pop();
            const auto* binary = item ? std::get_if<OutgoingQueue::Binary>(&*item) : nullptr;
            if (binary && binary->media == OutgoingQueue::Media::video) videoWriteSince_ = oldest;
            done = !item && (finished_ || queue_.closing());
            // Set under the lock that pushes take: a push after this wakes the
            // writer through the strand, so it runs after the wait below begins.
            writerAsleep_ = !item && !done;
        }
        if (done) break;
        if (!item) {
            wake_.expires_at(Clock::time_point::max());
            co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            ec = {};
            continue;
        }
        if (auto* snapshot = std::get_if<OutgoingQueue::Snapshot>(&*item)) {
            // Made here, without the queue's lock: the maker takes the room's.
            std::string json = snapshot->make();
            if (json.empty()) continue;
            *item = OutgoingQueue::Text{std::move(json)};
        }
        if (auto* text = std::get_if<OutgoingQueue::Text>(&*item)) {
            ws_.text(true);
            armDeadline(writeDeadline_, limits_.writeTimeout);
            co_await ws_.async_write(asio::buffer(text->json), asio::redirect_error(asio::use_awaitable, ec));
            writeDeadline_.cancel();
        } else if (auto* binary = std::get_if<OutgoingQueue::Binary>(&*item)) {
            ws_.binary(true);
            const auto waited = Clock::now() - binary->queuedAt;
            armDeadline(writeDeadline_, limits_.writeTimeout);
            co_await ws_.async_write(asio::buffer(binary->bytes), asio::redirect_error(asio::use_awaitable, ec));
            writeDeadline_.cancel();
            if (!ec)
                metrics().frameRelayed(
                    binary->media == OutgoingQueue::Media::video ? MediaKind::video : MediaKind::audio,
                    binary->bytes.size(), waited);
            const auto figures = readTransportInfo(beast::get_lowest_layer(ws_).socket().native_handle());
            std::scoped_lock lock(queueMutex_);
            queue_.recycle(std::move(binary->bytes), binary->media);
            videoWriteSince_.reset();
            if (figures) tcp_ = *figures;
        } else if (auto* closing = std::get_if<OutgoingQueue::Close>(&*item)) {
            if (!finished_ && ws_.is_open()) {
                websocket::close_reason reason(closing->code);
                reason.reason = closing->reason;
                armDeadline(writeDeadline_, closeTimeout_);
                co_await ws_.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
                writeDeadline_.cancel();
            }
            break;
        }
        if (ec) break;
    }
    writerDone_ = true;
    if (ec && !finished_) abort();
}

template <class Stream>
wire::Decoded<wire::ClientMessage> WebSocketPeer<Stream>::decodeReceived() {
    const auto data = buffer_.cdata();
    auto decoded = wire::decodeClientMessage(std::string_view(static_cast<const char*>(data.data()), data.size()),
                                             roleOf(target_));
    buffer_.consume(buffer_.size());
    return decoded;
}

template <class Stream>
asio::awaitable<std::optional<wire::Decoded<wire::ClientMessage>>> WebSocketPeer<Stream>::readAuth() {
    boost::system::error_code ec;
    ws_.read_message_max(authMessageLimit);
    armDeadline(readDeadline_, limits_.authTimeout);
    co_await ws_.async_read(buffer_, asio::redirect_error(asio::use_awaitable, ec));
    readDeadline_.cancel();
    if (ec || !ws_.got_text()) co_return std::nullopt;
    heard();
    co_return decodeReceived();
}

template <class Stream>
asio::awaitable<void> WebSocketPeer<Stream>::run(Request request, RoomRegistry& rooms) {
    auto self = this->shared_from_this();
    boost::system::error_code ec;

    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits_.authTimeout;
    timeouts.idle_timeout = limits_.idleTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(beast::http::field::server, "vantorel-server"); }));
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
    ws_.auto_fragment(false);

    co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;

    // The writer runs beside the reader for the socket's whole life; it ends
    // after the close frame, or when the transport fails.
    asio::co_spawn(ws_.get_executor(), writeLoop(), [label = label_](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            logLine(label + ": writer failed: " + error.what());
        }
    });

    std::shared_ptr<Room> room;
    std::optional<wire::Decoded<wire::ClientMessage>> auth = co_await readAuth();
    if (auth) {
        Room::Refusal refusal;
        const bool isHost = target_.role == SocketTarget::Role::host;
        const auto* hostAuth = auth->message ? std::get_if<wire::HostAuth>(&*auth->message) : nullptr;
        const auto* helperAuth = auth->message ? std::get_if<wire::HelperAuth>(&*auth->message) : nullptr;
        if (!hostAuth && !helperAuth) {
            refusal = wire::codeInvalidAuth;
        } else if (room = rooms.find(target_.roomId); !room) {
            refusal = wire::codeUnavailable;
        } else if (hostAuth) {
            refusal = room->admitHost(target_.channel, *hostAuth, self);
        } else {
            refusal = room->admitHelper(*helperAuth, self);
        }
        if (!refusal && !isHost) {
            // Little kernel buffering towards a helper: when it falls behind, frames
            // wait in our queue, where they can be dropped, not in the socket.
            auto& socket = beast::get_lowest_layer(ws_).socket();
            if (limits_.helperUnsentBytes > 0) {
                limitUnsentBytes(socket.native_handle(), limits_.helperUnsentBytes);
            } else {
                socket.set_option(asio::socket_base::send_buffer_size(helperSendBuffer), ec);
                ec = {};
            }
        }
        if (refusal) {
            room.reset();
            sendText(wire::encode(wire::ServerMessage{wire::ErrorMessage{std::string(*refusal)}}));
            // Nothing more is read from a refused socket: the writer sends the
            // refusal and the close frame and gives the peer the "auth" time to
            // answer. The read limit stays at the small "auth" size.
            closeTimeout_ = limits_.authTimeout;
            close(wire::closePolicy, std::string(*refusal));
        }
    } else {
        abort();
    }
    if (!room) co_return;

    co_await readMessages(std::move(room));
}

template <class Stream>
asio::awaitable<void> WebSocketPeer<Stream>::readMessages(std::shared_ptr<Room> room) {
    auto self = this->shared_from_this();
    boost::system::error_code ec;
    RoomSeat seat(room, self);
    ws_.read_message_max(messageLimit(target_));
    try {
        while (!finished_) {
            co_await ws_.async_read(buffer_, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            heard();
            if (ws_.got_text()) {
                const wire::Decoded<wire::ClientMessage> message = decodeReceived();
                if (target_.role == SocketTarget::Role::host) {
                    room->hostMessage(target_.channel, self, message);
                } else {
                    room->helperMessage(self, message);
                }
                continue;
            }
            const auto data = buffer_.cdata();
            if (target_.role == SocketTarget::Role::host) {
                room->hostBinary(target_.channel, self,
                                 std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
            } else {
                room->helperBinary(self);
            }
            buffer_.consume(buffer_.size());
        }
    } catch (const std::exception& error) {
        // The room could not take the message: this socket goes, the seat is
        // released below, and the room carries on.
        logLine(label_ + ": message handling failed: " + error.what());
        abort();
    }
    if (ec && ec != websocket::error::closed) {
        finished_ = true;
        if (!writerDone_) abort();
    }
    finished_ = true;
    wake();
}

template class WebSocketPeer<TcpOrTlsStream>;

}  // namespace vantorel::server
