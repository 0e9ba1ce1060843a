/*
 * Translates control-channel messages between JSON text and typed records, in both directions.
 * Decoding reads the "type" member, picks the record by type and by the role of the peer, and lets
 * that record's fromJson read the members; a DecodingError becomes an error text in the returned
 * Decoded instead of leaving the function. Encoding visits the variant, takes the type name from a
 * table of overloads and merges in the record's own members. Required members are read strictly,
 * while most capability members are read leniently, so an odd declaration counts as none. The
 * functions share no mutable state.
 */
#include "core/wire/Messages.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/wire/DecodingError.h"
#include "core/wire/JsonFields.h"
#include "core/wire/Protocol.h"
#include "core/wire/TextRules.h"

#include <algorithm>
#include <limits>

namespace vantorel::wire {

namespace f = json_fields;
namespace json = boost::json;

namespace {

// Builds the member path used in error texts: "snapshot" and "messages" give "snapshot.messages".
std::string at(std::string_view path, std::string_view key) {
    std::string out(path);
    out.push_back('.');
    out.append(key);
    return out;
}

// The member when it is a text, else none (the lenient reading).
std::optional<std::string> textIf(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

// All or nothing: one message that does not decode throws and the whole list is lost with it. The
// index goes into the path, so a fault in the third message of a snapshot is reported under
// "snapshot.messages[2]". An empty array is valid; a missing member is not.
std::vector<ChatMessage> chatList(const json::object& o, std::string_view path) {
    const auto& list = f::member(o, "messages", path);
    if (!list.is_array()) throw DecodingError(at(path, "messages") + ": expected an array");
    std::vector<ChatMessage> out;
    out.reserve(list.get_array().size());
    for (std::size_t i = 0; i < list.get_array().size(); ++i)
        out.push_back(ChatMessage::fromJson(list.get_array()[i], at(path, "messages[" + std::to_string(i) + "]")));
    return out;
}

json::array chatArray(const std::vector<ChatMessage>& messages) {
    json::array list;
    list.reserve(messages.size());
    for (const auto& m : messages) list.push_back(m.toJson());
    return list;
}

// Runs one record's decoder and turns its DecodingError into `error`. Other exceptions, such as a
// failed allocation, pass through to the caller.
template <class Variant, class Record>
Decoded<Variant> decodeAs(const json::object& o, std::string_view type, std::string_view path) {
    Decoded<Variant> out;
    // Set before decoding, so a message with a known type and bad members still reports its type.
    // The early returns in the two decode functions leave it empty instead, which lets a caller
    // tell the two failures apart.
    out.type = type;
    try {
        // These three records decode from a json::value and the rest from an object, so the object
        // is copied into a value for them. A new record that takes a value must be added to this
        // list.
        if constexpr (std::is_same_v<Record, SessionSnapshot> || std::is_same_v<Record, ChatMessage> ||
                      std::is_same_v<Record, LinkReport>) {
            out.message.emplace(Record::fromJson(json::value(o), path));
        } else {
            out.message.emplace(Record::fromJson(o, path));
        }
    } catch (const DecodingError& error) {
        out.error = error.what();
    }
    return out;
}

// The returned view points into the string held by `o`, so the object must outlive it and stay
// unchanged while the view is in use.
std::optional<std::string_view> typeMember(const json::object& o) {
    const auto* t = o.if_contains("type");
    if (!t || !t->is_string()) return std::nullopt;
    return std::string_view(t->get_string());
}

// A capability declared by a JSON integer only (a larger unsigned one reads as the largest).
std::optional<std::int64_t> integerIf(const json::object& o, std::string_view name) {
    const auto* v = o.if_contains(name);
    if (!v) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    // Boost.JSON's parser uses the unsigned kind only for integers too large for int64, so a
    // parsed value that gets here is clamped: 9223372036854775808 reads as 9223372036854775807. It
    // still compares as at least any version the caller tests for. A number written as 1.0 is a
    // double and gives none.
    if (v->is_uint64())
        return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get_uint64(), std::numeric_limits<std::int64_t>::max()));
    return std::nullopt;
}

}  // namespace

// ---- Client to server ---------------------------------------------------------------

HostAuth HostAuth::fromJson(const json::object& o, std::string_view path) {
    // Only `token` and `clientId` can fail the decoding. A capability of the wrong type stays
    // unset, so a peer with an unexpected declaration can still sign in without that feature.
    HostAuth a;
    a.token = f::string(o, "token", path);
    a.clientId = f::string(o, "clientId", path);
    // The length is counted in bytes, not characters, so a non-ASCII id reaches the limit sooner.
    // The number in the error text is written out and must be changed together with
    // maxIdentifierLength.
    if (a.clientId.empty() || a.clientId.size() > maxIdentifierLength)
        throw DecodingError(at(path, "clientId") + ": expected 1 to 128 bytes");
    if (const auto* v = o.if_contains("imageChat"); v && v->is_bool()) a.capabilities.imageChat = v->get_bool();
    if (const auto* v = o.if_contains("qualityTelemetry")) a.capabilities.qualityTelemetry = f::integral(*v);
    a.capabilities.platform = textIf(o, "platform");
    a.capabilities.version = textIf(o, "version");
    if (const auto* v = o.if_contains("pointer")) a.capabilities.pointer = f::integral(*v);
    if (const auto* v = o.if_contains(capabilityLinkReports)) {
        // The same rule as integerIf: signed integers as they are, larger unsigned ones clamped to
        // the int64 maximum, and doubles or other kinds left undeclared.
        if (v->is_int64()) {
            a.capabilities.linkReports = v->get_int64();
        } else if (v->is_uint64()) {
            a.capabilities.linkReports = static_cast<std::int64_t>(
                std::min<std::uint64_t>(v->get_uint64(), std::numeric_limits<std::int64_t>::max()));
        }
    }
    if (const auto* v = o.if_contains(capabilityOpusAudio); v && v->is_bool()) a.capabilities.opusAudio = v->get_bool();
    a.capabilities.captureTimes = integerIf(o, capabilityCaptureTimes);
    a.capabilities.control = integerIf(o, capabilityControl);
    return a;
}

json::object HostAuth::toJson() const {
    json::object o{{"token", token}, {"clientId", clientId}};
    // These tests ask whether a value is present, not whether it is true or non-zero. An explicit
    // false is therefore written as false, and only an undeclared capability is left out, which
    // keeps the two distinct after a round trip.
    if (capabilities.imageChat) o["imageChat"] = *capabilities.imageChat;
    if (capabilities.qualityTelemetry) o["qualityTelemetry"] = *capabilities.qualityTelemetry;
    if (capabilities.platform) o["platform"] = *capabilities.platform;
    if (capabilities.version) o["version"] = *capabilities.version;
    if (capabilities.linkReports) o[capabilityLinkReports] = *capabilities.linkReports;
    if (capabilities.pointer) o["pointer"] = *capabilities.pointer;
    if (capabilities.opusAudio) o[capabilityOpusAudio] = *capabilities.opusAudio;
    if (capabilities.captureTimes) o[capabilityCaptureTimes] = *capabilities.captureTimes;
    if (capabilities.control) o[capabilityControl] = *capabilities.control;
    return o;
}

HelperAuth HelperAuth::fromJson(const json::object& o, std::string_view path) {
    HelperAuth a;
    a.token = f::string(o, "token", path);
    // Unlike the capabilities below it, a present `video` must be a boolean or the whole "auth"
    // fails. When it is absent, the record's default stands.
    if (o.contains("video")) a.video = f::boolean(o, "video", path);
    if (const auto* v = o.if_contains("pointer")) a.pointer = f::integral(*v);
    const auto* opus = o.if_contains(capabilityOpusAudio);
    // Only a JSON true turns this on; absent, false and non-boolean values all give false. The
    // record holds a plain bool here, not an optional as in the host's capabilities.
    a.opusAudio = opus && opus->is_bool() && opus->get_bool();
    a.captureTimes = integerIf(o, capabilityCaptureTimes);
    a.control = integerIf(o, capabilityControl);
    return a;
}

json::object HelperAuth::toJson() const {
    json::object o{{"token", token}, {"video", video}};
    if (pointer) o["pointer"] = *pointer;
    // Writing the member only when true loses nothing, because the decoder reads its absence as
    // false.
    if (opusAudio) o[capabilityOpusAudio] = true;
    if (captureTimes) o[capabilityCaptureTimes] = *captureTimes;
    if (control) o[capabilityControl] = *control;
    return o;
}

ChatSend ChatSend::fromJson(const json::object& o, std::string_view path) {
    ChatSend m;
    m.id = f::string(o, "id", path);
    const std::string kind = f::string(o, "kind", path);
    // The wire name must match exactly, so "Text" is refused although "text" is known. The kind is
    // checked before `text` is read, so when both are bad the error names `kind`.
    const auto parsed = messageKindFromRaw(kind);
    if (!parsed) throw DecodingError(at(path, "kind") + ": unknown message kind \"" + kind + "\"");
    m.kind = *parsed;
    m.text = f::string(o, "text", path);
    return m;
}

json::object ChatSend::toJson() const { return json::object{{"id", id}, {"kind", rawValue(kind)}, {"text", text}}; }

// Both members are optional and lenient: a wrong type leaves the field empty and raises no
// DecodingError. This is why no path is needed.
CaptureQuality CaptureQuality::fromJson(const json::object& o) {
    CaptureQuality q;
    if (const auto* v = o.if_contains("attempt")) q.attempt = f::integral(*v);
    q.result = textIf(o, "result");
    return q;
}

json::object CaptureQuality::toJson() const {
    json::object o;
    if (attempt) o["attempt"] = *attempt;
    if (result) o["result"] = *result;
    return o;
}

SharingState SharingState::fromJson(const json::object& o, std::string_view path) {
    SharingState s;
    s.sharing = f::boolean(o, "sharing", path);
    s.systemAudio = f::boolean(o, "systemAudio", path);
    s.microphone = f::boolean(o, "microphone", path);
    // The contents of `quality` are lenient, but the member itself is not: if present it must be
    // an object, so even null fails the whole state.
    if (o.contains("quality")) s.quality = CaptureQuality::fromJson(f::object(o.at("quality"), at(path, "quality")));
    if (o.contains("error")) s.error = f::string(o, "error", path);
    if (o.contains(capabilityControl)) s.control = f::boolean(o, capabilityControl, path);
    return s;
}

json::object SharingState::toJson() const {
    json::object o{{"sharing", sharing}, {"systemAudio", systemAudio}, {"microphone", microphone}};
    if (quality) o["quality"] = quality->toJson();
    if (error) o["error"] = *error;
    // Tests presence, not the value: a host that says false is written as `"control": false`,
    // while one that says nothing about control omits the member.
    if (control) o[capabilityControl] = *control;
    return o;
}

VideoSubscription VideoSubscription::fromJson(const json::object& o, std::string_view path) {
    return VideoSubscription{f::boolean(o, "enabled", path)};
}

json::object VideoSubscription::toJson() const { return json::object{{"enabled", enabled}}; }

// ---- Server to client ---------------------------------------------------------------

Ack Ack::fromJson(const json::object& o, std::string_view) { return Ack{textIf(o, "id")}; }

json::object Ack::toJson() const {
    json::object o;
    if (id) o["id"] = *id;
    return o;
}

// The capability is the only thing read, and leniently, so no content of a "ready" object can make
// it fail to decode.
Ready Ready::fromJson(const json::object& o, std::string_view) {
    Ready r;
    r.captureTimes = integerIf(o, capabilityCaptureTimes);
    return r;
}

json::object Ready::toJson() const {
    json::object o;
    if (captureTimes) o[capabilityCaptureTimes] = *captureTimes;
    return o;
}

// A missing or non-text code becomes codeUnknown, so the receiver still learns that an error came
// rather than losing the message to a decoding fault.
ErrorMessage ErrorMessage::fromJson(const json::object& o, std::string_view) {
    return ErrorMessage{textIf(o, "code").value_or(std::string(codeUnknown))};
}

json::object ErrorMessage::toJson() const { return json::object{{"code", code}}; }

HelperState HelperState::fromJson(const json::object& o, std::string_view path) {
    HelperState s;
    s.hostConnected = f::boolean(o, "hostConnected", path);
    s.sharing = f::boolean(o, "sharing", path);
    s.systemAudio = f::boolean(o, "systemAudio", path);
    s.microphone = f::boolean(o, "microphone", path);
    s.serverNow = f::int64(o, "serverNow", path);
    s.expiresAt = f::int64(o, "expiresAt", path);
    s.sessionCountdown =
        SessionCountdown::fromJson(f::member(o, "sessionCountdown", path), at(path, "sessionCountdown"));
    // The member is required but may be null, which means no generation and leaves the optional
    // empty. Leaving it out throws in f::member, and a present value that is not an integer throws
    // below.
    const auto& generation = f::member(o, "videoGeneration", path);
    if (!generation.is_null()) {
        s.videoGeneration = f::integral(generation);
        if (!s.videoGeneration) throw DecodingError(at(path, "videoGeneration") + ": expected an integer or null");
    }
    if (o.contains("pointer")) s.pointer = f::boolean(o, "pointer", path);
    if (o.contains(capabilityControl)) {
        // Strict in both steps: a value that is not text throws in f::string, and a text that
        // names no ControlAvailability throws on the next line. Only an absent member leaves
        // `control` empty.
        s.control = controlAvailabilityFrom(f::string(o, capabilityControl, path));
        if (!s.control) throw DecodingError(at(path, "control") + ": not a known control state");
    }
    return s;
}

// Adds the state's members to an object the caller owns, rather than nesting them, so "snapshot"
// and "status" carry the same flat members. Members already there under these names are
// overwritten.
void HelperState::addTo(json::object& o) const {
    o["hostConnected"] = hostConnected;
    o["sharing"] = sharing;
    o["systemAudio"] = systemAudio;
    o["microphone"] = microphone;
    o["serverNow"] = serverNow;
    o["expiresAt"] = expiresAt;
    o["sessionCountdown"] = sessionCountdown.toJson();
    if (videoGeneration) {
        o["videoGeneration"] = *videoGeneration;
    } else {
        // Null is written out because fromJson requires the member; omitting it would make the
        // record's own output undecodable.
        o["videoGeneration"] = nullptr;
    }
    if (pointer) o["pointer"] = *pointer;
    if (control) o[capabilityControl] = toString(*control);
}

HelperSnapshot HelperSnapshot::fromJson(const json::object& o, std::string_view path) {
    // Both readers take the same object, since the state's members lie beside `messages`. The
    // braces evaluate left to right, so a fault in the state is reported before one in the chat.
    return HelperSnapshot{HelperState::fromJson(o, path), chatList(o, path)};
}

json::object HelperSnapshot::toJson() const {
    json::object o;
    state.addTo(o);
    o["messages"] = chatArray(messages);
    return o;
}

HelperStatus HelperStatus::fromJson(const json::object& o, std::string_view path) {
    return HelperStatus{HelperState::fromJson(o, path)};
}

json::object HelperStatus::toJson() const {
    json::object o;
    state.addTo(o);
    return o;
}

// As with ErrorMessage, a missing or non-text code is replaced by a general one, here
// codeMediaClosed.
MediaClosing MediaClosing::fromJson(const json::object& o) {
    return MediaClosing{textIf(o, "code").value_or(std::string(codeMediaClosed))};
}

// ---- Decoding and encoding ----------------------------------------------------------

Decoded<ClientMessage> decodeClientMessage(std::string_view text, Role sender) {
    boost::system::error_code ec;
    // The error_code overload reports malformed text through `ec` instead of throwing, so bad
    // input from a peer ends as an ordinary failed result.
    json::value value = json::parse(text, ec);
    if (ec) return {std::nullopt, {}, "not JSON: " + ec.message()};
    if (!value.is_object()) return {std::nullopt, {}, "not a JSON object"};
    // `o`, and the view that typeMember returns, refer into `value`, which lives until this
    // function returns.
    const json::object& o = value.get_object();
    const auto type = typeMember(o);
    if (!type) return {std::nullopt, {}, "no text \"type\""};
    using M = ClientMessage;
    // Both roles send the same type name with different members, so the role given by the caller
    // picks the record; nothing in the message itself can choose it.
    if (*type == typeAuth) {
        return sender == Role::host ? decodeAs<M, HostAuth>(o, typeAuth, typeAuth)
                                    : decodeAs<M, HelperAuth>(o, typeAuth, typeAuth);
    }
    if (*type == typeMessage) return decodeAs<M, ChatSend>(o, typeMessage, typeMessage);
    // The role limits what is accepted: a "state" from a helper or an "input" from a host matches
    // no branch and ends at the last return. A new type must be added under the role that sends
    // it.
    if (sender == Role::host) {
        if (*type == typeState) return decodeAs<M, SharingState>(o, typeState, typeState);
        if (*type == typeEnd) return decodeAs<M, EndSession>(o, typeEnd, typeEnd);
    } else if (*type == typeVideo) {
        return decodeAs<M, VideoSubscription>(o, typeVideo, typeVideo);
    } else if (*type == typePointer) {
        return decodeAs<M, HelperPointer>(o, typePointer, typePointer);
    } else if (*type == typeInk) {
        return decodeAs<M, InkStroke>(o, typeInk, typeInk);
    } else if (*type == typeInkClear) {
        return decodeAs<M, InkClear>(o, typeInkClear, typeInkClear);
    } else if (*type == typeControlRequest) {
        return decodeAs<M, ControlRequest>(o, typeControlRequest, typeControlRequest);
    } else if (*type == typeControlRelease) {
        return decodeAs<M, ControlRelease>(o, typeControlRelease, typeControlRelease);
    } else if (*type == typeInput) {
        return decodeAs<M, RemoteInput>(o, typeInput, typeInput);
    }
    // Reached both for unknown types and for known ones from the wrong role. `type` stays empty
    // here, so the caller cannot tell these two cases apart from the result.
    return {std::nullopt, {}, "a type its sender does not send"};
}

Decoded<ServerMessage> decodeServerMessage(const json::object& o, Role receiver) {
    const auto type = typeMember(o);
    if (!type) return {std::nullopt, {}, "no text \"type\""};
    using M = ServerMessage;
    // The host and the helper get different snapshot records under one type name, so the
    // receiver's role decides which members are required.
    if (*type == typeSnapshot) {
        return receiver == Role::host ? decodeAs<M, SessionSnapshot>(o, typeSnapshot, typeSnapshot)
                                      : decodeAs<M, HelperSnapshot>(o, typeSnapshot, typeSnapshot);
    }
    if (*type == typeMessage) return decodeAs<M, ChatMessage>(o, typeMessage, typeMessage);
    if (*type == typeAck) return decodeAs<M, Ack>(o, typeAck, typeAck);
    if (*type == typeError) return decodeAs<M, ErrorMessage>(o, typeError, typeError);
    if (*type == typeEnded) return decodeAs<M, Ended>(o, typeEnded, typeEnded);
    // Pointer, ink, control request and input records appear here and in decodeClientMessage, as
    // they are relayed from the helper. "controlRelease" is not among them: the host learns of the
    // end of a grant through "controlEnd", whose reasons include `released`.
    if (receiver == Role::host) {
        if (*type == typeReady) return decodeAs<M, Ready>(o, typeReady, typeReady);
        if (*type == typeLinkReport) return decodeAs<M, LinkReport>(o, typeLinkReport, typeLinkReport);
        if (*type == typePointer) return decodeAs<M, HelperPointer>(o, typePointer, typePointer);
        if (*type == typeInk) return decodeAs<M, InkStroke>(o, typeInk, typeInk);
        if (*type == typeInkClear) return decodeAs<M, InkClear>(o, typeInkClear, typeInkClear);
        if (*type == typeControlRequest) return decodeAs<M, ControlRequest>(o, typeControlRequest, typeControlRequest);
        if (*type == typeInput) return decodeAs<M, RemoteInput>(o, typeInput, typeInput);
        if (*type == typeControlEnd) return decodeAs<M, ControlEnd>(o, typeControlEnd, typeControlEnd);
    } else if (*type == typeStatus) {
        return decodeAs<M, HelperStatus>(o, typeStatus, typeStatus);
    }
    return {std::nullopt, {}, "a type its receiver does not receive"};
}

namespace {

// One overload for each alternative of ClientMessage. std::visit must be able to call all of them,
// so a record added to the variant without an overload here stops the build. Both auth records map
// to the same name, so the name alone does not identify the record.
struct ClientTypes {
    std::string_view operator()(const HostAuth&) const { return typeAuth; }
    std::string_view operator()(const HelperAuth&) const { return typeAuth; }
    std::string_view operator()(const ChatSend&) const { return typeMessage; }
    std::string_view operator()(const SharingState&) const { return typeState; }
    std::string_view operator()(const EndSession&) const { return typeEnd; }
    std::string_view operator()(const VideoSubscription&) const { return typeVideo; }
    std::string_view operator()(const HelperPointer&) const { return typePointer; }
    std::string_view operator()(const InkStroke&) const { return typeInk; }
    std::string_view operator()(const InkClear&) const { return typeInkClear; }
    std::string_view operator()(const ControlRequest&) const { return typeControlRequest; }
    std::string_view operator()(const ControlRelease&) const { return typeControlRelease; }
    std::string_view operator()(const RemoteInput&) const { return typeInput; }
};

struct ServerTypes {
    std::string_view operator()(const SessionSnapshot&) const { return typeSnapshot; }
    std::string_view operator()(const ChatMessage&) const { return typeMessage; }
    std::string_view operator()(const Ack&) const { return typeAck; }
    std::string_view operator()(const ErrorMessage&) const { return typeError; }
    std::string_view operator()(const Ready&) const { return typeReady; }
    std::string_view operator()(const Ended&) const { return typeEnded; }
    std::string_view operator()(const HelperSnapshot&) const { return typeSnapshot; }
    std::string_view operator()(const HelperStatus&) const { return typeStatus; }
    std::string_view operator()(const LinkReport&) const { return typeLinkReport; }
    std::string_view operator()(const HelperPointer&) const { return typePointer; }
    std::string_view operator()(const InkStroke&) const { return typeInk; }
    std::string_view operator()(const InkClear&) const { return typeInkClear; }
    std::string_view operator()(const ControlRequest&) const { return typeControlRequest; }
    std::string_view operator()(const RemoteInput&) const { return typeInput; }
    std::string_view operator()(const ControlEnd&) const { return typeControlEnd; }
};

// Puts "type" first, then moves in the members that the record's toJson gives, which is why those
// leave "type" out.
template <class Variant, class Types>
json::object typed(const Variant& message, Types types) {
    json::object o{{"type", std::visit(types, message)}};
    std::visit(
        [&](const auto& record) {
            // Declared as a json::value because LinkReport's toJson returns a value and the others
            // return an object; both convert to it.
            json::value members = record.toJson();
            // emplace does not replace an existing key, so a record member called "type" could not
            // override the one set above.
            for (auto& member : members.as_object()) o.emplace(member.key(), std::move(member.value()));
        },
        message);
    return o;
}

template <class Variant>
std::optional<PointerMessage> pointerIn(const Variant& message) {
    return std::visit(
        [](const auto& record) -> std::optional<PointerMessage> {
            using T = std::decay_t<decltype(record)>;
            // The test must be made at compile time: both branches of a plain `if` would be
            // compiled for every record, and PointerMessage is built only from these three.
            if constexpr (std::is_same_v<T, HelperPointer> || std::is_same_v<T, InkStroke> ||
                          std::is_same_v<T, InkClear>) {
                return PointerMessage{record};
            } else {
                return std::nullopt;
            }
        },
        message);
}

}  // namespace

std::optional<PointerMessage> pointerMessage(const ClientMessage& message) { return pointerIn(message); }
std::optional<PointerMessage> pointerMessage(const ServerMessage& message) { return pointerIn(message); }

// Rewraps the record unchanged for sending on to the host. It compiles only while each
// PointerMessage alternative is also one of ServerMessage.
ServerMessage relayed(const PointerMessage& message) {
    return std::visit([](const auto& record) { return ServerMessage{record}; }, message);
}

std::string_view typeOf(const ClientMessage& message) { return std::visit(ClientTypes{}, message); }
std::string_view typeOf(const ServerMessage& message) { return std::visit(ServerTypes{}, message); }

json::object toJson(const ClientMessage& message) { return typed(message, ClientTypes{}); }
json::object toJson(const ServerMessage& message) { return typed(message, ServerTypes{}); }

// Gives the compact JSON text of the whole message; a ControlRequest, which has no members,
// becomes {"type":"controlRequest"}.
std::string encode(const ClientMessage& message) { return json::serialize(toJson(message)); }
std::string encode(const ServerMessage& message) { return json::serialize(toJson(message)); }

}  // namespace vantorel::wire
