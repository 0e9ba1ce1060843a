#pragma once
// WebSocket: one client WebSocket ("ws" or "wss") created by NetClient::webSocket.
// Whole-message receive, text and binary send (writes are queued, one in flight),
// ping awaiting its pong, cancel with close code 1001, and the peer's close code and
// reason after a failure.
// Thread affinity: every call on the NetClient's executor (the owner's strand) only.
// Failure rules: once anything fails, every later operation fails with that first
// failure (a NetError). An operation whose awaiting coroutine is cancelled cancels the
// whole socket (as cancel()) and throws system_error(operation_aborted).
// Lifetime: shared; the owner holds it; a closing handshake in progress keeps it
// alive for at most NetLimits::closeGrace. The last reference may be dropped on any
// thread once no operation is pending.

#include "core/net/TransportInfo.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel {

namespace detail {
struct NetClientState;
}
struct Endpoint;

class WebSocket : public std::enable_shared_from_this<WebSocket> {
public:
    struct Message {
        bool binary = false;
        std::string data;
    };

    /// Use NetClient::webSocket; public only for std::make_shared.
    WebSocket(std::shared_ptr<detail::NetClientState> client, const Endpoint& endpoint);
    ~WebSocket();

    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    /// Largest inbound message; a larger one fails the socket. Call before start().
    void setMaximumMessageSize(std::size_t bytes);

    /// Starts connecting (TCP, TLS, WebSocket handshake). Returns at once; a failure of
    /// the handshake surfaces in the next send, receive or ping.
    void start();

    /// Sends one text message; completes once handed to the transport.
    boost::asio::awaitable<void> sendText(std::string_view text);
    /// Sends one binary message, byte for byte. `data` must stay alive until completion.
    boost::asio::awaitable<void> sendBinary(std::span<const std::uint8_t> data);
    /// The next whole message. Pongs are noticed only while a receive is pending.
    boost::asio::awaitable<Message> receive();
    /// Sends a ping and completes when a pong arrives (while someone is receiving).
    boost::asio::awaitable<void> ping();

    /// Closes with code 1001 and no reason; pending and later operations fail.
    void cancel();
    bool isCancelled() const noexcept;

    /// TCP_INFO of the connection (none before it is connected or after it closed).
    std::optional<TransportInfo> transportInfo() const;

    /// The close code and reason bytes the peer sent, once its close frame arrived.
    std::optional<std::uint16_t> closeCode() const;
    std::optional<std::string> closeReason() const;

private:
    struct Impl;
    boost::asio::awaitable<void> connect();
    boost::asio::awaitable<void> gracefulClose();
    boost::asio::awaitable<void> ensureOpen();
    boost::asio::awaitable<void> write(bool binary, const void* data, std::size_t size);
    /// Records a failed operation and returns the exception to throw.
    std::exception_ptr failed(const boost::system::error_code& ec, std::string_view what, bool callerCancelled);

    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel
