/*
 * Performs connect, handshake, read, write, shutdown and teardown on a plain tcp_stream or on an
 * ssl_stream over one, as the constructor chose. The header's templates reduce a caller's token
 * and buffers to an erased handler and a fixed-size list; the start functions wrap that handler in
 * OnStream and pass it to the stream that State holds. State sits on the heap, so its streams and
 * buffer lists keep their address when the TcpOrTlsStream is moved. A TLS client connects, calls
 * verifyServer, then shakes hands before it reads or writes.
 */
#include "core/net/TcpOrTlsStream.h"

#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <optional>
#include <span>
#include <type_traits>

namespace vantorel {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

/// A type-erased handler that completes on the stream's executor. Asio's and Beast's
/// operations post through the handler's executor with properties the erased
/// executor of `any_completion_handler` lacks; the callers (coroutines and Beast
/// operations on the connection's strand) run on the stream's executor anyway.
/// Cancellation and allocation stay the handler's own.
template <class Erased>
struct OnStream {
    using executor_type = asio::any_io_executor;
    using cancellation_slot_type = asio::cancellation_slot;
    using allocator_type = typename Erased::allocator_type;

    executor_type get_executor() const noexcept { return executor; }
    // Asio finds the slot through this getter and its type alias; without them a caller's
    // cancellation would not reach the pending operation.
    cancellation_slot_type get_cancellation_slot() const noexcept { return handler.get_cancellation_slot(); }
    allocator_type get_allocator() const noexcept { return handler.get_allocator(); }

    template <class... Args>
    void operator()(boost::system::error_code ec, Args&&... args) {
        // Tested as an rvalue, the way the handler is called. A read's (ec, 512) fits IoHandler
        // and passes whole; a connect's (ec, endpoint) does not fit Handler and shrinks to (ec).
        if constexpr (std::is_invocable_v<Erased, boost::system::error_code, Args...>) {
            std::move(handler)(ec, std::forward<Args>(args)...);
        } else {
            std::move(handler)(ec);  // a connect's endpoint is not passed on
        }
    }

    Erased handler;
    executor_type executor;
};

template <class Erased>
OnStream<Erased> onStream(Erased handler, const asio::any_io_executor& executor) {
    return OnStream<Erased>{std::move(handler), executor};
}

}  // namespace

// Exactly one of plain and secure is filled, by the constructor, and it stays that one.
struct TcpOrTlsStream::State {
    explicit State(beast::tcp_stream stream) : plain(std::move(stream)) {}
    State(beast::tcp_stream stream, asio::ssl::context& context) : secure(std::in_place, std::move(stream), context) {}

    // Reaches the TCP layer under either kind, so socket access, timeouts and closing need no case
    // for TLS.
    beast::tcp_stream& tcp() { return plain ? *plain : beast::get_lowest_layer(*secure); }

    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    // The buffers of the read and of the write in flight: the operations refer to them.
    Buffers<asio::mutable_buffer> reading;
    Buffers<asio::const_buffer> writing;
};

TcpOrTlsStream::TcpOrTlsStream(executor_type executor)
    : executor_(executor), state_(std::make_unique<State>(beast::tcp_stream(executor))) {}

TcpOrTlsStream::TcpOrTlsStream(executor_type executor, asio::ssl::context& tls)
    : executor_(executor), tls_(true), state_(std::make_unique<State>(beast::tcp_stream(executor), tls)) {}

// executor_ is declared before state_, so it is read from the socket before the socket is moved
// away.
TcpOrTlsStream::TcpOrTlsStream(asio::ip::tcp::socket socket)
    : executor_(socket.get_executor()), state_(std::make_unique<State>(beast::tcp_stream(std::move(socket)))) {}

TcpOrTlsStream::TcpOrTlsStream(asio::ip::tcp::socket socket, asio::ssl::context& tls)
    : executor_(socket.get_executor()),
      tls_(true),
      state_(std::make_unique<State>(beast::tcp_stream(std::move(socket)), tls)) {}

// Defaulted here because unique_ptr needs the complete State to delete it. A moved-from stream has
// no State: it may be destroyed or assigned to, but not used for I/O.
TcpOrTlsStream::TcpOrTlsStream(TcpOrTlsStream&&) noexcept = default;
TcpOrTlsStream& TcpOrTlsStream::operator=(TcpOrTlsStream&&) noexcept = default;
TcpOrTlsStream::~TcpOrTlsStream() = default;

asio::ip::tcp::socket& TcpOrTlsStream::socket() { return state_->tcp().socket(); }

// The expiry counts from this call and is shared by the operations that follow until it is set
// again; when it passes, Beast closes the socket and the pending operation fails.
void TcpOrTlsStream::expires_after(std::chrono::steady_clock::duration after) { state_->tcp().expires_after(after); }

void TcpOrTlsStream::expires_never() { state_->tcp().expires_never(); }

void TcpOrTlsStream::close() { state_->tcp().close(); }

// Needs a stream made with a TLS context, and must run before the handshake, whose first message
// carries the host name.
void TcpOrTlsStream::verifyServer(const std::string& host, bool hostIsAddress) {
    auto& ssl = *state_->secure;
    if (!hostIsAddress) {
        SSL_set_tlsext_host_name(ssl.native_handle(), host.c_str());
    }
    ssl.set_verify_mode(asio::ssl::verify_peer);
    // verify_peer alone accepts a valid chain issued for another host; this callback also matches
    // the certificate against host, address literals included.
    ssl.set_verify_callback(asio::ssl::host_name_verification(host));
}

// Tries the endpoints in turn until one accepts, so the handler sees an error only when none did.
void TcpOrTlsStream::startConnect(const asio::ip::tcp::resolver::results_type& endpoints, Handler handler) {
    state_->tcp().async_connect(endpoints, onStream(std::move(handler), executor_));
}

void TcpOrTlsStream::startHandshake(asio::ssl::stream_base::handshake_type type, Handler handler) {
    state_->secure->async_handshake(type, onStream(std::move(handler), executor_));
}

void TcpOrTlsStream::startShutdown(Handler handler) {
    state_->secure->async_shutdown(onStream(std::move(handler), executor_));
}

void TcpOrTlsStream::startRead(const Buffers<asio::mutable_buffer>& list, IoHandler handler) {
    auto& s = *state_;
    // The operation keeps just a span into this copy, as the caller's list is gone once the read
    // has started. A second read before the first completes would overwrite it. For buffers of 10,
    // 0 and 20 bytes, gather stored two, and the span covers those two, not all 64 slots.
    s.reading = list;
    const std::span<const asio::mutable_buffer> buffers(s.reading.items.data(), s.reading.count);
    if (s.secure) {
        s.secure->async_read_some(buffers, onStream(std::move(handler), executor_));
    } else {
        s.plain->async_read_some(buffers, onStream(std::move(handler), executor_));
    }
}

void TcpOrTlsStream::startWrite(const Buffers<asio::const_buffer>& list, IoHandler handler) {
    auto& s = *state_;
    // Separate from reading, so a write may be pending beside a read, but not beside another
    // write.
    s.writing = list;
    const std::span<const asio::const_buffer> buffers(s.writing.items.data(), s.writing.count);
    if (s.secure) {
        s.secure->async_write_some(buffers, onStream(std::move(handler), executor_));
    } else {
        s.plain->async_write_some(buffers, onStream(std::move(handler), executor_));
    }
}

// The role tells Beast which end of the WebSocket this is, which affects the order of closing.
// With TLS, the teardown begins with the TLS shutdown; plain TCP is torn down on the socket
// itself.
void TcpOrTlsStream::startTeardown(beast::role_type role, Handler handler) {
    auto& s = *state_;
    if (s.secure) {
        async_teardown(role, *s.secure, onStream(std::move(handler), executor_));
    } else {
        beast::websocket::async_teardown(role, s.plain->socket(), onStream(std::move(handler), executor_));
    }
}

}  // namespace vantorel
