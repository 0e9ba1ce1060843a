/*
 * Builds the notification socket's address from the environment and sends one datagram through a
 * socket opened for that call, so no descriptor is kept between calls. The watchdog interval is
 * likewise read afresh from the environment.
 */
#include "server/SdNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vantorel::server {

bool sdNotify(std::string_view state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@')) return false;
    const std::size_t length = std::strlen(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A bare "/" or "@" names nothing, and the upper bound leaves room for a path's terminating
    // NUL.
    if (length < 2 || length >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name, length);
    // The abstract namespace: a leading NUL, and the address's length counts exactly.
    if (name[0] == '@') address.sun_path[0] = '\0';
    // On Linux sun_path starts at offset 2, so "/run/x" gives 2 + 6 + 1 = 9, while "@ab" gives 2 +
    // 3 = 5 without a NUL.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (name[0] == '/' ? 1 : 0));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto sent =
        ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), size);
    ::close(fd);
    return sent == static_cast<ssize_t>(state.size());
}

std::optional<std::chrono::microseconds> sdWatchdogInterval() {
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (!usec) return std::nullopt;
    if (const char* pid = std::getenv("WATCHDOG_PID")) {
        long owner = 0;
        const std::string_view text(pid);
        if (std::from_chars(text.data(), text.data() + text.size(), owner).ec != std::errc() || owner != ::getpid())
            return std::nullopt;
    }
    long long value = 0;
    const std::string_view text(usec);
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a positive number: "30s" stops before its end and is refused, as is
    // "0".
    if (ec != std::errc() || ptr != text.data() + text.size() || value <= 0) return std::nullopt;
    return std::chrono::microseconds(value);
}

}  // namespace vantorel::server
