#pragma once
// The session server's wire vocabulary, as the host, the server and the helper's page
// speak it: channel and role names, message types, refusal codes, close codes and
// limits. The host's connection and the server take their names from here.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorel::wire {

// WebSocket paths: "/ws/<room>/host/<channel>" for the host, "/ws/<room>/helper"
// for the helper's page. The role names are also a chat message's "sender".
inline constexpr std::string_view roleHost = "host";
inline constexpr std::string_view roleHelper = "helper";

// The host's channels (see Channel.h for the enum).
inline constexpr std::string_view controlChannel = "control";
inline constexpr std::string_view videoChannel = "video";
inline constexpr std::string_view audioChannel = "audio";

// Message types (the "type" member).
inline constexpr std::string_view typeAuth = "auth";          // first message on every socket
inline constexpr std::string_view typeSnapshot = "snapshot";  // the whole session state, with the chat history
inline constexpr std::string_view typeStatus = "status";      // the helper's snapshot without the history
inline constexpr std::string_view typeMessage = "message";    // chat, both ways
inline constexpr std::string_view typeAck = "ack";            // a chat message was stored
inline constexpr std::string_view typeEnded = "ended";        // the session is over
inline constexpr std::string_view typeError = "error";        // a refusal, with its code
inline constexpr std::string_view typeState = "state";        // the host's sharing state
inline constexpr std::string_view typeEnd = "end";            // the host ends the session
inline constexpr std::string_view typeReady = "ready";        // a host media channel was admitted
inline constexpr std::string_view typeVideo = "video";        // the helper's video subscription ("enabled")
inline constexpr std::string_view typeLinkReport = "linkReport";  // what reaches the helper (an extension)

// Refusal codes on the sockets ("error" messages and close reasons).
inline constexpr std::string_view codeUnauthorized = "unauthorized";
inline constexpr std::string_view codeUnavailable = "unavailable";
inline constexpr std::string_view codeOccupied = "occupied";
inline constexpr std::string_view codeForbidden = "forbidden";
inline constexpr std::string_view codeNotConnected = "not_connected";  // media before its control channel
inline constexpr std::string_view codeReplaced = "replaced";           // a newer helper page took over
inline constexpr std::string_view codeInvalidAuth = "invalid_auth";
inline constexpr std::string_view codeInvalidRequest = "invalid_request";
inline constexpr std::string_view codeInvalidMessage = "invalid_message";
inline constexpr std::string_view codeIdConflict = "id_conflict";
inline constexpr std::string_view codeMessageLimit = "message_limit";
inline constexpr std::string_view codeRateLimited = "rate_limited";
// Codes the host gives a failure itself; the server never sends them.
inline constexpr std::string_view codeInvalidAuthReply = "invalid_auth_reply";
inline constexpr std::string_view codeInvalidReply = "invalid_reply";
inline constexpr std::string_view codeUnknown = "unknown";
inline constexpr std::string_view codeMediaClosed = "media_closed";

// Error codes of the HTTP API ({"error": code}); `codeUnauthorized`,
// `codeUnavailable` and `codeInvalidRequest` serve there too.
inline constexpr std::string_view httpBadRequest = "bad_request";
inline constexpr std::string_view httpInvalidHost = "invalid_host";
inline constexpr std::string_view httpForbiddenOrigin = "forbidden_origin";
inline constexpr std::string_view httpNotFound = "not_found";
inline constexpr std::string_view httpMethod = "method";
inline constexpr std::string_view httpRoomLimit = "room_limit";
inline constexpr std::string_view httpServerFull = "server_full";
// 503 to a new session while the instance drains (it takes no new sessions before it stops).
inline constexpr std::string_view httpDraining = "draining";
inline constexpr std::string_view httpInvalidGrant = "invalid_grant";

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

// Media payloads. A video message is one H.264 access unit in Annex B form; an
// audio message is a source byte (0 system sound, 1 microphone) followed by 1 to
// 1,600 16-bit samples.
inline constexpr std::size_t maxVideoPayload = 2'097'152;
inline constexpr std::size_t minAudioPayload = 3;
inline constexpr std::size_t maxAudioPayload = 3201;
inline constexpr std::uint8_t audioSourceSystem = 0;
inline constexpr std::uint8_t audioSourceMicrophone = 1;
// Binary messages to the helper start with one of these bytes, then the host's payload.
inline constexpr std::uint8_t helperVideoTag = 1;
inline constexpr std::uint8_t helperAudioTag = 2;
// Opus sound (an extension, negotiated by `capabilityOpusAudio`): an audio message whose
// first byte is a source with `audioOpusFlag` added (0x80 system sound, 0x81 microphone),
// then one Opus packet (RFC 6716) of one 20 ms frame of 16 kHz mono sound, 1 to
// `maxOpusPacket` bytes. Only a host that declared it is told whether the helper
// decodes it, and the server relays it only to a helper page that declared it.
inline constexpr std::string_view capabilityOpusAudio = "opusAudio";
inline constexpr std::uint8_t audioOpusFlag = 0x80;
inline constexpr std::size_t maxOpusPacket = 1275;    // the longest one frame can be
inline constexpr std::size_t opusFrameSamples = 320;  // 20 ms at 16 kHz

/// To a helper whose "auth" declared `captureTimes`: this byte, the frame's instant in the
/// server's clock (ms since the epoch, 8 bytes big-endian), then the host's access unit.
inline constexpr std::uint8_t helperTimedVideoTag = 3;
inline constexpr std::size_t helperTimedVideoHeader = 9;
/// The helper's "auth" member by which it asks for timed video, and its version. A host's
/// video channel "auth" declares it too; a server that knows it says so in "ready", and the
/// host's units then start with their capture instant in the server's clock (ms since the
/// epoch, 8 bytes big-endian; 0 or less: unknown, the server uses its arrival).
inline constexpr std::string_view capabilityCaptureTimes = "captureTimes";
inline constexpr int captureTimesVersion = 1;

/// Largest inbound WebSocket message on the host's side (a video unit).
inline constexpr std::size_t maxMessageSize = maxVideoPayload;
/// The "auth" of the control channel announces this telemetry version.
inline constexpr int qualityTelemetryVersion = 1;
/// The "auth" member by which a host asks for "linkReport" messages, and its version.
inline constexpr std::string_view capabilityLinkReports = "linkReports";
inline constexpr int linkReportsVersion = 1;
/// The server sends a "linkReport" this often (while a helper is connected), and the host
/// acts on at most one per `minLinkReportSpacing` (a faster sender is ignored in between).
inline constexpr int linkReportIntervalMs = 333;
inline constexpr int minLinkReportSpacingMs = 100;
/// The "auth" of the control channel names this platform.
inline constexpr std::string_view platform = "linux";
/// Longest audio failure text sent in a "state" message, in characters.
inline constexpr std::size_t maxStateErrorCharacters = 900;

}  // namespace vantorel::wire
