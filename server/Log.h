// The server's log: one line per event on standard error, plain text (the
// default: a timestamp and the text) or JSON (`--log-format json`: one object
// per line with time, level, event, the room's hash and, where the operator
// allows addresses, the peer's address). Never pass secrets (tokens, codes,
// passwords, invite links) to it. Thread-safe; configure before the server starts.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::server {

enum class LogFormat { plain, json };
// `peerAddresses`: client addresses are written where an event has one.
void configureLog(LogFormat format, bool peerAddresses);

// An event without a name of its own ("message" in JSON).
void logLine(std::string_view text);
// A named event (lower snake case, e.g. "room_created"); `roomId` names the
// room (plain: "room <label>: " in front; JSON: its hash), `peer` the client's address.
void logEvent(std::string_view event, std::string_view text, std::string_view roomId = {}, std::string_view peer = {},
              std::string_view level = "info");
// Text from a client, cut to `max` bytes with control characters replaced,
// safe to put in a log line.
std::string printable(std::string_view text, std::size_t max = 200);
// A short, non-secret label for a room in the log (its first characters).
std::string roomLabel(std::string_view roomId);
// The room's name for operators: 12 hex digits of its identifier's SHA-256
// (the identifier is part of the invite, so it is never shown whole).
std::string roomHash(std::string_view roomId);

}  // namespace vantorel::server
