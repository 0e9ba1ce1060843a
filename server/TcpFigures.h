// The few TCP_INFO figures the relay reports about a helper's socket, read
// apart from Asio (the kernel's <linux/tcp.h> and glibc's <netinet/tcp.h>
// cannot be included together).
#pragma once

#include <cstdint>
#include <optional>

namespace vantorel::server {

struct TcpFigures {
    std::uint64_t bytesAcked = 0;
    std::uint32_t unsentBytes = 0;
    std::uint64_t deliveryRateBytesPerSecond = 0;
    std::uint32_t roundTripMicroseconds = 0;
};

// Nothing when the socket gives no TCP_INFO (closed, not TCP).
std::optional<TcpFigures> readTcpFigures(int socket) noexcept;

// Unsent bytes the kernel may hold beyond those in flight (TCP_NOTSENT_LOWAT);
// false when the option could not be set.
bool limitUnsentBytes(int socket, int bytes) noexcept;

}  // namespace vantorel::server
