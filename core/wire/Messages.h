#pragma once
// The messages of the session server's WebSockets as records: every text message of
// the host's control and media channels and of the helper's socket has one record
// here, with a strict `fromJson` and a `toJson`, and the two variants the sockets
// speak: `ClientMessage` (host or helper to server) and `ServerMessage` (server to
// host or helper). A socket decodes each text once (`decodeClientMessage`,
// `decodeServerMessage`) and encodes once (`encode`); everything between works on
// the values. A record's `toJson` gives its members without "type"; the variant's
// encoding adds the type. Decoding is strict except where the protocol says
// otherwise, and each of those places is named at its record.
// Pure values and functions; thread-safe.
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/wire/ChatMessage.h"
#include "core/wire/ControlMessages.h"
#include "core/wire/LinkReport.h"
#include "core/wire/MessageKind.h"
#include "core/wire/PointerMessages.h"
#include "core/wire/SessionCountdown.h"
#include "core/wire/SessionSnapshot.h"

namespace vantorel::wire {

/// Who is at the other end of a socket: the host (any of its channels) or the helper's page.
enum class Role { host, helper };

// ---- Client to server ---------------------------------------------------------------

/// The optional extensions the host declares in its control channel's "auth". Each is
/// negotiated by its member: a member that is missing, or not of its type, is not
/// declared (the socket is still admitted), and a host that does not declare an
/// extension never receives its messages.
struct HostCapabilities {
    std::optional<bool> imageChat;                 // "imageChat": the host shows chat images
    std::optional<std::int64_t> qualityTelemetry;  // "qualityTelemetry": the capture telemetry version
    std::optional<std::string> platform;           // "platform": for the server's log
    std::optional<std::string> version;            // "version": for the server's log
    // "linkReports": the link report version the host follows ("linkReport" messages
    // for a version of at least 1). Only a JSON integer declares it.
    std::optional<std::int64_t> linkReports;
    // "pointer": the pointer extension's version (the helper's pointer and ink are
    // relayed to a host that declares at least pointerVersion).
    std::optional<std::int64_t> pointer;
    std::optional<bool> opusAudio;                 // "opusAudio": the host sends Opus sound to a helper that decodes it
    // "captureTimes" (on the video channel): the host's units can carry their capture
    // instant in the server's clock. Only a JSON integer declares it.
    std::optional<std::int64_t> captureTimes = std::nullopt;
    // "control": the remote-control extension's version (the helper's requests and, after
    // the host's grant, its input reach a host that declares at least controlVersion).
    std::optional<std::int64_t> control = std::nullopt;

    friend bool operator==(const HostCapabilities&, const HostCapabilities&) = default;
};

/// "auth" from the host, the first message on each of its channels: `token` a text,
/// `clientId` a text of 1 to 128 bytes; capabilities on the control channel only.
struct HostAuth {
    std::string token;
    std::string clientId;
    HostCapabilities capabilities;

    static HostAuth fromJson(const boost::json::object& o, std::string_view path = "auth");
    boost::json::object toJson() const;
    friend bool operator==(const HostAuth&, const HostAuth&) = default;
};

/// "auth" from the helper's page: `token` a text; `video` (true when missing) a Boolean;
/// the capability `pointer` (read as the host's are), and `opusAudio` (an extension, lenient:
/// declared only when it is true) says that the page decodes Opus sound.
struct HelperAuth {
    std::string token;
    bool video = true;
    std::optional<std::int64_t> pointer;
    bool opusAudio = false;
    std::optional<std::int64_t> captureTimes = std::nullopt;  // "captureTimes": timed video; only a JSON integer declares it
    std::optional<std::int64_t> control = std::nullopt;       // "control": read as the host's is

    static HelperAuth fromJson(const boost::json::object& o, std::string_view path = "auth");
    boost::json::object toJson() const;
    friend bool operator==(const HelperAuth&, const HelperAuth&) = default;
};

/// "message" from the host or the helper: a chat message before the server stores it.
/// `id`, `kind` (a known kind) and `text` are required; the identifier and text rules
/// (TextRules, the server's image check) are the receiver's to apply.
struct ChatSend {
    std::string id;
    MessageKind kind = MessageKind::text;
    std::string text;

    static ChatSend fromJson(const boost::json::object& o, std::string_view path = "message");
    boost::json::object toJson() const;
    friend bool operator==(const ChatSend&, const ChatSend&) = default;
};

/// The capture telemetry in a "state". Lenient: the server only logs it, so a member
/// that is missing or not of its type is absent.
struct CaptureQuality {
    std::optional<std::int64_t> attempt;
    std::optional<std::string> result;  // a CaptureStartResult raw value when the attempt ended

    static CaptureQuality fromJson(const boost::json::object& o);
    boost::json::object toJson() const;
    friend bool operator==(const CaptureQuality&, const CaptureQuality&) = default;
};

/// "state": what the host shares. The three flags are required Booleans; `quality`
/// must be an object and `error` a text when present.
struct SharingState {
    bool sharing = false;
    bool systemAudio = false;
    bool microphone = false;
    std::optional<CaptureQuality> quality;
    std::optional<std::string> error;  // an audio failure, at most maxStateErrorCharacters
    // Only from a host that declared "control": true while it grants control to the
    // current helper, false otherwise. A Boolean when present. A state with false
    // while the helper's request waits is the host's "no".
    std::optional<bool> control = std::nullopt;

    static SharingState fromJson(const boost::json::object& o, std::string_view path = "state");
    boost::json::object toJson() const;
    friend bool operator==(const SharingState&, const SharingState&) = default;
};

/// "end": the host ends the session.
struct EndSession {
    static EndSession fromJson(const boost::json::object&, std::string_view = "end") { return {}; }
    boost::json::object toJson() const { return {}; }
    friend bool operator==(const EndSession&, const EndSession&) = default;
};

/// "video": the helper's page (re)subscribes to video or unsubscribes. `enabled` is required.
struct VideoSubscription {
    bool enabled = false;

    static VideoSubscription fromJson(const boost::json::object& o, std::string_view path = "video");
    boost::json::object toJson() const;
    friend bool operator==(const VideoSubscription&, const VideoSubscription&) = default;
};

using ClientMessage = std::variant<HostAuth, HelperAuth, ChatSend, SharingState, EndSession, VideoSubscription,
                                   HelperPointer, InkStroke, InkClear, ControlRequest, ControlRelease, RemoteInput>;

// ---- Server to client ---------------------------------------------------------------

/// "ack": the server stored the sender's chat message `id`. Lenient on the host's
/// side: an ack without a text `id` acknowledges nothing.
struct Ack {
    std::optional<std::string> id;

    static Ack fromJson(const boost::json::object& o, std::string_view path = "ack");
    boost::json::object toJson() const;
    friend bool operator==(const Ack&, const Ack&) = default;
};

/// "error": a refusal. Lenient: a `code` that is missing or not a text reads as "unknown".
struct ErrorMessage {
    std::string code;

    static ErrorMessage fromJson(const boost::json::object& o, std::string_view path = "error");
    boost::json::object toJson() const;
    friend bool operator==(const ErrorMessage&, const ErrorMessage&) = default;
};

/// "ready": a host media channel was admitted.
struct Ready {
    // "captureTimes": the server takes the host's video units with their capture instant in
    // front (a JSON integer; anything else is not said).
    std::optional<std::int64_t> captureTimes = std::nullopt;

    static Ready fromJson(const boost::json::object& o, std::string_view path = "ready");
    boost::json::object toJson() const;
    friend bool operator==(const Ready&, const Ready&) = default;
};

/// "ended": the session is over.
struct Ended {
    static Ended fromJson(const boost::json::object&, std::string_view = "ended") { return {}; }
    boost::json::object toJson() const { return {}; }
    friend bool operator==(const Ended&, const Ended&) = default;
};

/// The session as the helper's page sees it; every member is required.
struct HelperState {
    bool hostConnected = false;
    bool sharing = false;
    bool systemAudio = false;
    bool microphone = false;
    std::int64_t serverNow = 0;  // ms since 1970, server clock
    std::int64_t expiresAt = 0;  // ms since 1970, server clock
    SessionCountdown sessionCountdown;
    std::optional<std::int64_t> videoGeneration;  // null while the page does not watch
    // Only to a page that declared the pointer extension: whether its pointer reaches the host.
    std::optional<bool> pointer;
    // Only to a page that declared "control": where its control stands (a text).
    std::optional<ControlAvailability> control = std::nullopt;

    static HelperState fromJson(const boost::json::object& o, std::string_view path);
    void addTo(boost::json::object& o) const;
    friend bool operator==(const HelperState&, const HelperState&) = default;
};

/// "snapshot" to the helper: its state and the whole chat history (the auth reply).
struct HelperSnapshot {
    HelperState state;
    std::vector<ChatMessage> messages;

    static HelperSnapshot fromJson(const boost::json::object& o, std::string_view path = "snapshot");
    boost::json::object toJson() const;
    friend bool operator==(const HelperSnapshot&, const HelperSnapshot&) = default;
};

/// "status" to the helper: its state without the history.
struct HelperStatus {
    HelperState state;

    static HelperStatus fromJson(const boost::json::object& o, std::string_view path = "status");
    boost::json::object toJson() const;
    friend bool operator==(const HelperStatus&, const HelperStatus&) = default;
};

/// To the host, "snapshot" is a SessionSnapshot, "message" a ChatMessage and
/// "linkReport" a LinkReport (their members as the records define them, with the type
/// added).
using ServerMessage = std::variant<SessionSnapshot, ChatMessage, Ack, ErrorMessage, Ready, Ended, HelperSnapshot,
                                   HelperStatus, LinkReport, HelperPointer, InkStroke, InkClear, ControlRequest,
                                   RemoteInput, ControlEnd>;

/// The pointer extension's message a value holds ("pointer", "ink", "inkClear"), if any.
std::optional<PointerMessage> pointerMessage(const ClientMessage& message);
std::optional<PointerMessage> pointerMessage(const ServerMessage& message);
/// The pointer message as the server relays it to the host.
ServerMessage relayed(const PointerMessage& message);

/// Whatever the server sends on a host media channel after "ready": the channel is
/// closed, with the code of its `code` member when that is a text and "media_closed"
/// otherwise (lenient: any object, of any type).
struct MediaClosing {
    std::string code;
    static MediaClosing fromJson(const boost::json::object& o);
};

// ---- Decoding and encoding ----------------------------------------------------------

/// One decoded text message: the message, or why not. `type` is the message's type
/// when it names one of the messages its sender sends (also when its record did not
/// decode), and empty otherwise.
template <class Message>
struct Decoded {
    std::optional<Message> message;
    std::string_view type;
    std::string error;  // the reason it did not decode; empty when it did
};

/// A text from a `sender`'s socket. The host sends "auth" (HostAuth), "message",
/// "state" and "end"; the helper "auth" (HelperAuth), "message", "video", the pointer
/// extension's "pointer", "ink" and "inkClear", and the control extension's
/// "controlRequest", "controlRelease" and "input" (the room decides whether it declared them). Text that
/// is not a JSON object, has no text "type" or a type its sender does not send, gives
/// no message and no type.
Decoded<ClientMessage> decodeClientMessage(std::string_view text, Role sender);

/// An object from the server for a `receiver`. The host receives "snapshot"
/// (SessionSnapshot), "message" (ChatMessage), "ack", "error", "ready", "ended" and
/// "linkReport", "pointer", "ink", "inkClear", "controlRequest", "input" and "controlEnd"
/// (extensions: the receiver decides whether it asked for them);
/// the helper "snapshot" (HelperSnapshot), "status", "message", "ack", "error" and "ended".
Decoded<ServerMessage> decodeServerMessage(const boost::json::object& o, Role receiver);

/// The message type of a value ("auth", "snapshot", ...).
std::string_view typeOf(const ClientMessage& message);
std::string_view typeOf(const ServerMessage& message);

/// The message as one JSON object with its "type".
boost::json::object toJson(const ClientMessage& message);
boost::json::object toJson(const ServerMessage& message);

/// The message as JSON text, ready to send.
std::string encode(const ClientMessage& message);
std::string encode(const ServerMessage& message);

}  // namespace vantorel::wire
