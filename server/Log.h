// The server's log: one timestamped line per event on standard error. Never
// pass secrets (tokens, codes, passwords) to it. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::server {

void logLine(std::string_view text);
// Text from a client, cut to `max` bytes with control characters replaced,
// safe to put in a log line.
std::string printable(std::string_view text, std::size_t max = 200);
// A short, non-secret label for a room in the log (its first characters).
std::string roomLabel(std::string_view roomId);

}  // namespace vantorel::server
