#include "server/TcpFigures.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vantorel::server {

std::optional<TcpFigures> readTcpFigures(int socket) noexcept {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
    TcpFigures figures;
    // Older kernels give a shorter record: the missing fields stay zero.
    figures.bytesAcked = info.tcpi_bytes_acked;
    figures.unsentBytes = info.tcpi_notsent_bytes;
    figures.deliveryRateBytesPerSecond = info.tcpi_delivery_rate;
    figures.roundTripMicroseconds = info.tcpi_rtt;
    return figures;
}

bool limitUnsentBytes(int socket, int bytes) noexcept {
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0;
}

}  // namespace vantorel::server
