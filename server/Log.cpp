#include "server/Log.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace vantorel::server {

void logLine(std::string_view text) {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    std::string line = stamp;
    line.append(text);
    line.push_back('\n');
    // One write per line keeps lines whole when threads log at once.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string printable(std::string_view text, std::size_t max) {
    std::string out;
    for (char c : text.substr(0, max)) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
    }
    if (text.size() > max) out += "...";
    return out;
}

std::string roomLabel(std::string_view roomId) {
    // A room identifier is an optional instance name and "-", then 22 random base64url
    // characters, which may hold "-" themselves: the label is the name (when there is
    // one) and the first six random characters, never more.
    constexpr std::size_t randomLength = 22;
    constexpr std::size_t maxPrefix = 17;  // 16 characters of an instance name and "-"
    std::size_t start = 0;
    if (roomId.size() > randomLength && roomId.size() <= randomLength + maxPrefix &&
        roomId[roomId.size() - randomLength - 1] == '-') {
        start = roomId.size() - randomLength;
    }
    return std::string(roomId.substr(0, start)) + std::string(roomId.substr(start, 6));
}

}  // namespace vantorel::server
