#pragma once
// Limits of one NetClient. The defaults are the production values; tests shrink the
// time limits so that failure paths run in milliseconds.

#include <chrono>
#include <cstddef>

namespace vantorel {

struct NetLimits {
    /// A request fails when no data arrives for this long (connect, TLS, each read).
    std::chrono::milliseconds idleTimeout{15'000};
    /// A request fails when the whole transfer takes longer than this.
    std::chrono::milliseconds resourceTimeout{20'000};
    /// Largest reply body accepted by request(); larger replies fail with NetError::Kind::tooLarge.
    std::size_t maxResponseBody = 8 * 1024 * 1024;
    /// Default maximum inbound WebSocket message size (WebSocket::setMaximumMessageSize).
    std::size_t maxWebSocketMessage = 2'097'152;
    /// How long WebSocket::cancel waits for the peer to answer the close frame before
    /// the TCP connection is closed anyway.
    std::chrono::milliseconds closeGrace{250};
    /// Bytes a WebSocket masks and hands to the transport per write.
    static constexpr std::size_t webSocketWriteBuffer = 64 * 1024;
    /// Unsent bytes a WebSocket's TCP socket may hold beyond what is in flight
    /// (TCP_NOTSENT_LOWAT): a backlog waits in the sender's queue, where it can be
    /// dropped, not in the kernel (16 KiB is a quarter second at 0.5 Mbit/s).
    static constexpr int webSocketUnsentBytes = 16 * 1024;
};

}  // namespace vantorel
