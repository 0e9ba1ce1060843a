#pragma once
// The session server's wire vocabulary as the host speaks it: channel names, message
// types, refusal codes, close codes and limits. Shared by the connection, the test
// server and anything else that needs to speak or check the protocol.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorel::protocol {

// Channels: WebSocket path "/ws/<room>/host/<channel>".
inline constexpr std::string_view controlChannel = "control";
inline constexpr std::string_view videoChannel = "video";
inline constexpr std::string_view audioChannel = "audio";

// Message types (the "type" member).
inline constexpr std::string_view typeAuth = "auth";
inline constexpr std::string_view typeSnapshot = "snapshot";
inline constexpr std::string_view typeMessage = "message";
inline constexpr std::string_view typeAck = "ack";
inline constexpr std::string_view typeEnded = "ended";
inline constexpr std::string_view typeError = "error";
inline constexpr std::string_view typeState = "state";
inline constexpr std::string_view typeEnd = "end";
inline constexpr std::string_view typeReady = "ready";

// Refusal codes with a fixed meaning.
inline constexpr std::string_view codeUnauthorized = "unauthorized";
inline constexpr std::string_view codeUnavailable = "unavailable";
inline constexpr std::string_view codeOccupied = "occupied";
inline constexpr std::string_view codeForbidden = "forbidden";
inline constexpr std::string_view codeInvalidAuthReply = "invalid_auth_reply";
inline constexpr std::string_view codeInvalidReply = "invalid_reply";
inline constexpr std::string_view codeInvalidMessage = "invalid_message";
inline constexpr std::string_view codeIdConflict = "id_conflict";
inline constexpr std::string_view codeMessageLimit = "message_limit";
inline constexpr std::string_view codeUnknown = "unknown";
inline constexpr std::string_view codeMediaClosed = "media_closed";

/// Codes after which the connection finishes instead of reconnecting.
constexpr bool isFatalCode(std::string_view code) noexcept {
    return code == codeUnauthorized || code == codeUnavailable || code == codeOccupied || code == codeForbidden ||
           code == codeInvalidAuthReply || code == codeInvalidReply;
}

/// Chat refusals: every pending chat message is dropped.
constexpr bool isChatRefusalCode(std::string_view code) noexcept {
    return code == codeInvalidMessage || code == codeIdConflict || code == codeMessageLimit;
}

// WebSocket close codes and reasons that carry meaning.
inline constexpr std::uint16_t closeNormal = 1000;     // with sessionEndedReason: the server ended the session
inline constexpr std::uint16_t closeGoingAway = 1001;  // the host always closes with this, no reason
inline constexpr std::uint16_t closePolicy = 1008;     // the reason is a refusal code
inline constexpr std::string_view sessionEndedReason = "Session ended";

/// Largest inbound WebSocket message.
inline constexpr std::size_t maxMessageSize = 2'097'152;
/// The "auth" of the control channel announces this telemetry version.
inline constexpr int qualityTelemetryVersion = 1;
/// The "auth" of the control channel names this platform.
inline constexpr std::string_view platform = "linux";
/// Longest audio failure text sent in a "state" message, in characters.
inline constexpr std::size_t maxStateErrorCharacters = 900;

}  // namespace vantorel::protocol
