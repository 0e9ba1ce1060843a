#include "core/net/WebSocket.h"

#include "core/async/AsyncFlag.h"
#include "core/async/TaskHandle.h"
#include "core/net/Endpoint.h"
#include "core/net/NetClientState.h"
#include "core/net/NetError.h"
#include "core/net/TcpOrTlsStream.h"
#include "core/net/TransportInfo.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace vantorel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

using Stream = websocket::stream<TcpOrTlsStream>;

namespace {

// Reading the cancellation state is the one co_await that does not throw once the
// coroutine has been cancelled.
bool cancelRequested(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

/// Runs one Beast operation so that cancelling the awaiting coroutine cancels the
/// whole socket (close frame 1001 when possible) instead of cutting the operation off
/// mid-frame: the coroutine's cancellation slot is bound to cancel(), not to Beast.
struct GuardedInitiation {
    std::weak_ptr<WebSocket> socket;

    template <class Handler, class Start>
    void operator()(Handler handler, Start begin) const {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([weak = socket](asio::cancellation_type) {
                if (auto self = weak.lock()) {
                    self->cancel();
                }
            });
        }
        auto executor = asio::get_associated_executor(handler);
        // Beast gets a plain callback without the coroutine's slot, so it does not see the
        // cancellation. The unused pack swallows the byte count of reads and writes, which lets
        // pings share this path.
        begin([handler = std::move(handler), executor](error_code result, auto&&...) mutable {
            asio::dispatch(executor, [handler = std::move(handler), result]() mutable { std::move(handler)(result); });
        });
    }
};

/// `start(callback)` starts the operation with a completion callback. A plain function,
/// not a coroutine: callers name `start` first and await the call directly.
template <class Start>
asio::awaitable<std::tuple<error_code>> guarded(std::weak_ptr<WebSocket> socket, Start start) {
    // as_tuple returns the error instead of throwing it, so write() can release its gate and
    // ping() clear its flag before the error is raised.
    return asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>, void(error_code)>(
        GuardedInitiation{std::move(socket)}, asio::as_tuple(asio::use_awaitable), std::move(start));
}

}  // namespace

struct WebSocket::Impl {
    Impl(std::shared_ptr<detail::NetClientState> clientState, const Endpoint& target)
        : client(std::move(clientState)),
          endpoint(target),
          executor(client->executor),
          opened(executor),
          pongTimer(executor, asio::steady_timer::time_point::max()),
          writeGate(executor, 1),
          maxMessage(client->limits.maxWebSocketMessage),
          stream(endpoint.tls ? TcpOrTlsStream(executor, client->tls) : TcpOrTlsStream(executor)) {}

    void closeTcp() {
        auto& tcp = stream.next_layer();
        error_code ignored;
        tcp.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        tcp.close();
    }

    /// Wakes every local waiter after a failure or cancel.
    void wakeAll() {
        // Woken waiters look at failure to learn what happened, so it must be set before this
        // runs.
        opened.set();
        pongTimer.cancel();
        writeGate.cancel();
    }

    void untrack() {
        // Keys start at 1, so 0 means not registered and a second call does nothing.
        if (trackKey != 0) {
            client->untrack(trackKey);
            trackKey = 0;
        }
    }

    std::shared_ptr<detail::NetClientState> client;
    Endpoint endpoint;
    asio::any_io_executor executor;
    AsyncFlag opened;
    asio::steady_timer pongTimer;
    asio::experimental::channel<void(error_code)> writeGate;
    beast::flat_buffer readBuffer;
    std::size_t maxMessage;
    Stream stream;
    TaskHandle connectTask;
    TaskHandle closeTask;
    std::uint64_t trackKey = 0;
    std::uint64_t pongs = 0;
    std::exception_ptr failure;
    std::optional<std::uint16_t> closeCode;
    std::optional<std::string> closeReason;
    bool started = false;
    bool handshakeDone = false;
    bool cancelled = false;
    bool writing = false;
    bool pinging = false;
    bool peerClosed = false;
};

WebSocket::WebSocket(std::shared_ptr<detail::NetClientState> client, const Endpoint& endpoint)
    : impl_(std::make_unique<Impl>(std::move(client), endpoint)) {}

WebSocket::~WebSocket() {
    impl_->untrack();
    impl_->closeTcp();
}

// start() copies this into the stream, so a later call has no effect on it.
void WebSocket::setMaximumMessageSize(std::size_t bytes) { impl_->maxMessage = bytes; }

void WebSocket::start() {
    auto& s = *impl_;
    if (s.started) {
        return;
    }
    s.started = true;
    if (s.client->invalidated) {
        s.failure = std::make_exception_ptr(NetError::invalidated());
        s.cancelled = true;
        s.wakeAll();
        return;
    }
    std::weak_ptr<WebSocket> weak = weak_from_this();
    s.trackKey = s.client->track([weak] {
        if (auto self = weak.lock()) {
            self->cancel();
        }
    });
    {
        auto& ws = s.stream;
        ws.read_message_max(s.maxMessage);
        // A client masks what it sends into this buffer; Beast's 4 KiB default cuts a
        // 150 KB video unit into 37 writes, 64 KiB into 3.
        ws.write_buffer_bytes(NetLimits::webSocketWriteBuffer);
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = websocket::stream_base::none();
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws.set_option(timeouts);
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(beast::http::field::user_agent, "Vantorel"); }));
        ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::pong) {
                return;
            }
            if (auto self = weak.lock()) {
                ++self->impl_->pongs;
                self->impl_->pongTimer.cancel();
            }
        });
    }
    s.connectTask = TaskHandle::spawn(s.executor, [self = shared_from_this()]() { return self->connect(); });
}

asio::awaitable<void> WebSocket::connect() {
    auto& s = *impl_;
    error_code ec;
    std::string_view step = "resolve";
    try {
        asio::ip::tcp::resolver resolver(s.executor);
        const std::string service = std::to_string(s.endpoint.port);
        asio::ip::tcp::resolver::results_type results =
            co_await resolver.async_resolve(s.endpoint.host, service, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && !s.cancelled) {
            step = "connect";
            co_await s.stream.next_layer().async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
            if (!ec) {
                // Messages go out whole and at once: no waiting for the peer's ACK
                // before sending a unit's last partial segment.
                error_code ignored;
                s.stream.next_layer().socket().set_option(asio::ip::tcp::no_delay(true), ignored);
                // Little unsent data in the kernel: a slow uplink backs up in the
                // connection's media queue, which restarts at a key frame.
                limitUnsentBytes(s.stream.next_layer().socket().native_handle(), NetLimits::webSocketUnsentBytes);
            }
        }
        if (!ec && !s.cancelled) {
            if (s.endpoint.tls) {
                step = "TLS handshake";
                auto& transport = s.stream.next_layer();
                transport.verifyServer(s.endpoint.host, s.endpoint.hostIsAddress);
                co_await transport.async_handshake(asio::ssl::stream_base::client,
                                                   asio::redirect_error(asio::use_awaitable, ec));
            }
        }
        if (!ec && !s.cancelled) {
            step = "WebSocket handshake";
            co_await s.stream.async_handshake(s.endpoint.hostHeader, s.endpoint.target,
                                              asio::redirect_error(asio::use_awaitable, ec));
        }
    } catch (const boost::system::system_error& error) {
        ec = error.code();
    }
    if (!ec && !s.cancelled) {
        s.handshakeDone = true;
        s.opened.set();
        co_return;
    }
    if (!s.failure) {
        s.failure = std::make_exception_ptr(NetError::fromCode(ec, step));
    }
    s.closeTcp();
    s.untrack();
    s.wakeAll();
}

asio::awaitable<void> WebSocket::ensureOpen() {
    auto& s = *impl_;
    if (!s.started) {
        throw NetError(NetError::Kind::transport, "The WebSocket was not started.");
    }
    if (!s.opened.isSet()) {
        error_code ec;
        try {
            co_await s.opened.wait();
        } catch (const boost::system::system_error& error) {
            ec = error.code();
        }
        // A failed wait is taken as the caller's own cancellation, hence the true: the whole
        // socket is cancelled.
        if (ec) {
            std::rethrow_exception(failed(ec, "WebSocket handshake", true));
        }
    }
    // The flag is also set on failure, so being opened does not yet mean being usable.
    if (s.failure) {
        std::rethrow_exception(s.failure);
    }
}

std::exception_ptr WebSocket::failed(const error_code& ec, std::string_view what, bool cancelledByCaller) {
    auto& s = *impl_;
    if (cancelledByCaller) {
        // The awaiting task was cancelled: the socket goes with it.
        cancel();
        return std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
    }
    if (!s.failure) {
        if (ec == websocket::error::closed) {
            s.peerClosed = true;
            const auto& reason = s.stream.reason();
            s.closeCode = reason.code == websocket::close_code::none ? std::uint16_t{1005} : std::uint16_t(reason.code);
            s.closeReason = std::string(reason.reason.data(), reason.reason.size());
        }
        s.failure = std::make_exception_ptr(NetError::fromCode(ec, what));
        s.untrack();
        s.closeTcp();
        s.wakeAll();
    }
    return s.failure;
}

asio::awaitable<void> WebSocket::sendText(std::string_view text) { co_await write(false, text.data(), text.size()); }

asio::awaitable<void> WebSocket::sendBinary(std::span<const std::uint8_t> data) {
    co_await write(true, data.data(), data.size());
}

asio::awaitable<void> WebSocket::write(bool binary, const void* data, std::size_t size) {
    auto self = shared_from_this();
    const std::weak_ptr<WebSocket> weakSelf = self;
    auto& s = *impl_;
    co_await ensureOpen();
    error_code ec;
    // One write in flight: the gate holds one token while a write runs; later writers
    // wait in FIFO order.
    co_await s.writeGate.async_send(error_code{}, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        const bool cancelledByCaller = cancelRequested(state);
        if (cancelledByCaller || !s.failure) {
            std::rethrow_exception(failed(asio::error::operation_aborted, "send", cancelledByCaller));
        }
        std::rethrow_exception(s.failure);
    }
    if (s.failure) {
        s.writeGate.try_receive([](error_code) {});
        std::rethrow_exception(s.failure);
    }
    s.writing = true;
    auto startWrite = [&s, binary, data, size](auto callback) {
        s.stream.binary(binary);
        s.stream.async_write(asio::const_buffer(data, size), std::move(callback));
    };
    std::tuple<error_code> outcome = co_await guarded(weakSelf, std::move(startWrite));
    ec = std::get<0>(outcome);
    s.writing = false;
    s.writeGate.try_receive([](error_code) {});
    if (ec) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        std::rethrow_exception(failed(ec, "send", cancelRequested(state)));
    }
}

asio::awaitable<WebSocket::Message> WebSocket::receive() {
    auto self = shared_from_this();
    const std::weak_ptr<WebSocket> weakSelf = self;
    auto& s = *impl_;
    co_await ensureOpen();
    s.readBuffer.clear();
    auto startRead = [&s](auto callback) { s.stream.async_read(s.readBuffer, std::move(callback)); };
    std::tuple<error_code> outcome = co_await guarded(weakSelf, std::move(startRead));
    const error_code ec = std::get<0>(outcome);
    if (ec) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        std::rethrow_exception(failed(ec, "receive", cancelRequested(state)));
    }
    if (s.failure) {
        std::rethrow_exception(s.failure);
    }
    Message message;
    message.binary = !s.stream.got_text();
    message.data = beast::buffers_to_string(s.readBuffer.data());
    s.readBuffer.clear();
    co_return message;
}

asio::awaitable<void> WebSocket::ping() {
    auto self = shared_from_this();
    const std::weak_ptr<WebSocket> weakSelf = self;
    auto& s = *impl_;
    co_await ensureOpen();
    const auto before = s.pongs;
    s.pinging = true;
    auto startPing = [&s](auto callback) { s.stream.async_ping(websocket::ping_data{}, std::move(callback)); };
    std::tuple<error_code> outcome = co_await guarded(weakSelf, std::move(startPing));
    error_code ec = std::get<0>(outcome);
    s.pinging = false;
    if (ec) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        std::rethrow_exception(failed(ec, "ping", cancelRequested(state)));
    }
    while (s.pongs == before) {
        if (s.failure) {
            std::rethrow_exception(s.failure);
        }
        co_await s.pongTimer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (cancelRequested(state)) {
            std::rethrow_exception(failed(asio::error::operation_aborted, "ping", true));
        }
    }
}

void WebSocket::cancel() {
    auto& s = *impl_;
    if (s.cancelled) {
        return;
    }
    // Set first, so that calls arriving from the tasks woken below return at once.
    s.cancelled = true;
    if (!s.failure) {
        s.failure = std::make_exception_ptr(NetError::cancelled());
    }
    s.untrack();
    s.connectTask.cancel();
    s.wakeAll();
    // A close frame needs a finished handshake and a peer that has not closed. Behind a running
    // write or ping it would have to queue, so then TCP is closed directly.
    if (s.handshakeDone && !s.peerClosed && !s.writing && !s.pinging) {
        s.closeTask = TaskHandle::spawn(s.executor, [self = shared_from_this()]() { return self->gracefulClose(); });
    } else {
        s.closeTcp();
    }
}

asio::awaitable<void> WebSocket::gracefulClose() {
    auto& s = *impl_;
    asio::steady_timer grace(s.executor, s.client->limits.closeGrace);
    std::weak_ptr<WebSocket> weak = weak_from_this();
    grace.async_wait([weak](error_code ec) {
        if (ec) {
            return;
        }
        if (auto self = weak.lock()) {
            self->impl_->closeTcp();
        }
    });
    error_code ec;
    co_await s.stream.async_close(websocket::close_reason(websocket::close_code::going_away),
                                  asio::redirect_error(asio::use_awaitable, ec));
    grace.cancel();
    s.closeTcp();
}

bool WebSocket::isCancelled() const noexcept { return impl_->cancelled; }

// Empty until a failing operation meets the peer's close; a cancel() from this side does not fill
// it.
std::optional<std::uint16_t> WebSocket::closeCode() const { return impl_->closeCode; }

std::optional<TransportInfo> WebSocket::transportInfo() const {
    auto& tcp = impl_->stream.next_layer().socket();
    if (!tcp.is_open()) return std::nullopt;
    return readTransportInfo(tcp.native_handle());
}

std::optional<std::string> WebSocket::closeReason() const { return impl_->closeReason; }

}  // namespace vantorel
