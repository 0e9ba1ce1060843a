#include "core/net/TransportInfo.h"

#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

namespace vantorel {

std::optional<TransportInfo> readTransportInfo(int fd) noexcept {
    if (fd < 0) return std::nullopt;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    TransportInfo out;
    // Older kernels give a shorter structure: members past its end stay 0 (unknown).
    auto has = [&](const void* member, std::size_t bytes) {
        return static_cast<std::size_t>(static_cast<const char*>(member) - reinterpret_cast<const char*>(&info)) +
                   bytes <=
               size;
    };
    if (has(&info.tcpi_delivery_rate, sizeof info.tcpi_delivery_rate))
        out.deliveryRate = static_cast<std::int64_t>(info.tcpi_delivery_rate);
    if (has(&info.tcpi_notsent_bytes, sizeof info.tcpi_notsent_bytes)) out.unsentBytes = info.tcpi_notsent_bytes;
    if (has(&info.tcpi_bytes_acked, sizeof info.tcpi_bytes_acked))
        out.bytesAcked = static_cast<std::int64_t>(info.tcpi_bytes_acked);
    out.rttUs = info.tcpi_rtt;
    if (has(&info.tcpi_min_rtt, sizeof info.tcpi_min_rtt)) out.minRttUs = info.tcpi_min_rtt;
    return out;
}

bool limitUnsentBytes(int fd, int bytes) noexcept {
    return setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0;
}

}  // namespace vantorel
