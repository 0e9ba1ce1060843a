/*
 * Builds a log record as one string, a JSON object or a plain line, and hands it to standard
 * error. logLine goes through logEvent, which picks the form from the settings configureLog
 * stored. The event name and level appear only in JSON, and the room identifier is shortened in
 * both forms: hashed for JSON, cut to a label for plain text. The plain form appends the text as
 * it is, so text from a client has to pass through printable before the call.
 */
#include "server/Log.h"

#include "core/crypto/Sha256.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace vantorel::server {

namespace {

// Atomic because any thread may log while reading them. The two are stored separately, so
// configuring during logging could pair a new format with the old address setting.
std::atomic<LogFormat> format{LogFormat::plain};
std::atomic<bool> addresses{false};

// "2027-01-04T21:07:32.123Z"
std::string timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps the part below a second: 1500123 ms since the epoch gives 123, printed
    // after the seconds.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return stamp;
}

void writeLine(std::string line) {
    line.push_back('\n');
    // One write per line keeps lines whole when threads log at once.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

void configureLog(LogFormat f, bool peerAddresses) {
    format = f;
    addresses = peerAddresses;
}

void logLine(std::string_view text) { logEvent("message", text); }

void logEvent(std::string_view event, std::string_view text, std::string_view roomId, std::string_view peer,
              std::string_view level) {
    const bool withPeer = !peer.empty() && addresses.load();
    if (format.load() == LogFormat::json) {
        boost::json::object o;
        o["time"] = timestamp();
        o["level"] = level;
        o["event"] = event;
        if (!roomId.empty()) o["room"] = roomHash(roomId);
        if (withPeer) o["peer"] = peer;
        o["message"] = text;
        writeLine(boost::json::serialize(o));
        return;
    }
    std::string line = timestamp() + " ";
    if (!roomId.empty()) line += "room " + roomLabel(roomId) + ": ";
    line.append(text);
    if (withPeer) line += " from " + std::string(peer);
    writeLine(std::move(line));
}

std::string roomHash(std::string_view roomId) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto digest = sha256(roomId);
    std::string out;
    // Six bytes give the 12 digits: a byte 0xA7 becomes "a" from its high half, then "7" from its
    // low half.
    for (std::size_t i = 0; i < 6; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string printable(std::string_view text, std::size_t max) {
    std::string out;
    for (char c : text.substr(0, max)) {
        const auto u = static_cast<unsigned char>(c);
        // The test needs the unsigned value: where char is signed, a UTF-8 byte such as 0xC3 would
        // be negative and count as a control character.
        out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
    }
    // The dots come on top of the limit, so a cut result is max + 3 bytes long.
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
    // With "eu-" and 22 random characters the length is 25, the character at index 2 is "-", and
    // start becomes 3: the label is "eu-" and six more. Any other shape keeps start at 0 and shows
    // its first six characters at most.
    if (roomId.size() > randomLength && roomId.size() <= randomLength + maxPrefix &&
        roomId[roomId.size() - randomLength - 1] == '-') {
        start = roomId.size() - randomLength;
    }
    return std::string(roomId.substr(0, start)) + std::string(roomId.substr(start, 6));
}

}  // namespace vantorel::server
