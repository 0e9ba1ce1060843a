#pragma once
// TransportInfo: what the kernel's TCP knows about one connected socket (Linux TCP_INFO):
// its recent delivery rate and how much waits in its send buffer, unsent. Read by the host's
// rate controller from its video socket, and by the server from a helper's socket. Read apart
// from Asio: the kernel's <linux/tcp.h> and glibc's <netinet/tcp.h> cannot be included together.
#include <cstdint>
#include <optional>

namespace vantorel {

struct TransportInfo {
    std::int64_t deliveryRate = 0;  // bytes per second, as TCP measured it lately (0 unknown)
    std::int64_t unsentBytes = 0;   // in the send buffer, not yet sent
    std::int64_t bytesAcked = 0;    // acknowledged by the peer since the connection began
    std::int64_t rttUs = 0;         // smoothed round-trip time, microseconds
    std::int64_t minRttUs = 0;      // the least round trip the kernel saw lately, microseconds (0 unknown)
};

/// TCP_INFO of the socket `fd`; none when it is not a TCP socket or the call fails.
std::optional<TransportInfo> readTransportInfo(int fd) noexcept;

/// Limits the unsent bytes the kernel holds for `fd` beyond those in flight (TCP_NOTSENT_LOWAT);
/// false when the option could not be set.
bool limitUnsentBytes(int fd, int bytes) noexcept;

}  // namespace vantorel
