// The codec of the sockets' messages (core/wire/Messages.h): every record comes back
// equal through its encoding, and each decoding rule - strict members, the lenient
// places, which types each side sends and receives - holds.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <functional>
#include <set>

#include <string>
#include <vector>

#include "core/wire/DecodingError.h"
#include "core/wire/HttpBodies.h"
#include "core/wire/KeyCodes.h"
#include "core/wire/Messages.h"
#include "core/wire/Protocol.h"

namespace vantorel {
namespace {

using wire::Role;

// The text holds quotes, a line break and a two-byte character, so each round trip also passes
// through JSON escaping and UTF-8. Kind, number and time are fixed; only the id and the sender
// tell two of these messages apart.
ChatMessage chat(std::string id, std::string sender) {
    return ChatMessage{std::move(id),  MessageKind::code, "a \"quoted\" line\n\u00e9", std::move(sender), 7,
                       1700000000123.0};
}

// The last two members go together: with a generation the flag after it is true, without one both
// are absent. The times agree with the countdown: 1700003600000 - 1700000000000 = 3600000 ms, one
// hour.
wire::HelperState helperState(std::optional<std::int64_t> generation) {
    return wire::HelperState{true,
                             true,
                             false,
                             true,
                             1700000000000,
                             1700003600000,
                             SessionCountdown{3600000, 300000},
                             generation,
                             generation ? std::optional<bool>(true) : std::nullopt};
}

// Changes only the control member of a state that otherwise comes back by itself, so a failure in
// these cases points at that member.
wire::HelperState controlled(wire::ControlAvailability availability) {
    wire::HelperState s = helperState(1);
    s.control = availability;
    return s;
}

// Declared ahead because controlSnapshot calls it before its definition.
SessionSnapshot snapshot(std::optional<std::optional<std::int64_t>> generation);

SessionSnapshot controlSnapshot() {
    SessionSnapshot s = snapshot(std::nullopt);
    s.control = true;
    return s;
}

// The nested optional has three states: the outer one says whether the member is present, the
// inner one whether it holds a number. A caller gets the middle state only with
// std::optional<std::int64_t>(), because std::nullopt empties the outer optional and so leaves the
// member out.
SessionSnapshot snapshot(std::optional<std::optional<std::int64_t>> generation) {
    SessionSnapshot s;
    s.approved = true;
    s.hostConnected = true;
    s.helperConnected = true;
    s.helperVideoGeneration = generation;
    s.sharing = true;
    s.microphone = true;
    s.expiresAt = 1700003600000.0;
    s.messages = {chat("A", "host"), chat("B", "helper")};
    s.serverNow = 1700000000000;
    s.sessionCountdown = SessionCountdown{3600000, 300000};
    return s;
}

// Each message is paired with the role that sends it, because the role chooses the rules: "auth"
// becomes a HostAuth from the host and a HelperAuth from the helper. Records with optional members
// appear both without and with them, so that absence has to survive the round trip as well as a
// value.
TEST(Messages, ClientRecordsComeBackThroughTheirEncoding) {
    wire::HostAuth full{"host-token", "client-1", {}};
    // The values are positional, so a capability inserted in the middle of the struct shifts the
    // ones after it. Each value set here comes back only if both the encoder and the decoder
    // handle its member.
    full.capabilities = {true, 1, "linux", "1.2.3", 1, 1, true, 1, 1};
    const std::vector<std::pair<wire::ClientMessage, Role>> cases = {
        {wire::HostAuth{"t", "c", {}}, Role::host},
        {full, Role::host},
        {wire::HelperAuth{"helper-token", false, {}}, Role::helper},
        {wire::HelperAuth{"helper-token", true, 1}, Role::helper},
        {wire::HelperAuth{"helper-token", true, {}, true}, Role::helper},
        {wire::HelperPointer{wire::PointerPoint{0.25, 1}}, Role::helper},
        {wire::HelperPointer{}, Role::helper},
        {wire::InkStroke{7, {{0, 0.5}, {1, 0.125}}, true}, Role::helper},
        {wire::InkClear{}, Role::helper},
        {wire::ChatSend{"ID-1", MessageKind::text, " hi \u2603 "}, Role::host},
        {wire::ChatSend{"id_2", MessageKind::image, "iVBORw0KGgo="}, Role::helper},
        {wire::SharingState{true, false, true, std::nullopt, std::nullopt}, Role::host},
        {wire::SharingState{true, true, true, wire::CaptureQuality{3, std::nullopt}, std::nullopt}, Role::host},
        {wire::SharingState{false, false, false, wire::CaptureQuality{4, "started"}, "Audio failed"}, Role::host},
        {wire::EndSession{}, Role::host},
        {wire::VideoSubscription{true}, Role::helper},
        {wire::VideoSubscription{false}, Role::helper},
        // The control extension.
        {wire::HelperAuth{"helper-token", true, 1, false, std::nullopt, 1}, Role::helper},
        {wire::SharingState{true, false, false, std::nullopt, std::nullopt, true}, Role::host},
        {wire::ControlRequest{}, Role::helper},
        {wire::ControlRelease{}, Role::helper},
        {wire::RemoteInput{{wire::PointerMove{{0, 1}}, wire::PointerButton{3, true, {0.5, 0.25}},
                            wire::WheelScroll{-2, 10}, wire::KeyPress{"ShiftLeft", true}, wire::KeyPress{"KeyQ", false}}},
         Role::helper},
    };
    for (const auto& [message, sender] : cases) {
        const std::string text = wire::encode(message);
        SCOPED_TRACE(text);
        const auto decoded = wire::decodeClientMessage(text, sender);
        // Stops at the first message that does not decode, since there is nothing to dereference
        // below; the trace shows its JSON.
        ASSERT_TRUE(decoded.message) << decoded.error;
        EXPECT_EQ(*decoded.message, message);
        // Encoder, decoder and typeOf each give the type's name. This check and the next tie the
        // three together, so a name changed in only one of them is caught.
        EXPECT_EQ(decoded.type, wire::typeOf(message));
        EXPECT_EQ(boost::json::parse(text).at("type").as_string(), wire::typeOf(message));
    }
}

// Here the role is the receiver, and it again chooses the record: "snapshot" becomes a
// SessionSnapshot for the host and a HelperSnapshot for the helper. Pointer, ink, control request
// and input are the same records that the helper sends in the client test, now arriving at the
// host.
TEST(Messages, ServerRecordsComeBackThroughTheirEncoding) {
    const std::vector<std::pair<wire::ServerMessage, Role>> cases = {
        {snapshot(std::nullopt), Role::host},
        {snapshot(std::optional<std::int64_t>()), Role::host},
        {snapshot(std::optional<std::int64_t>(5)), Role::host},
        {chat("C-3", "helper"), Role::host},
        {chat("C-4", "host"), Role::helper},
        {wire::Ack{"C-3"}, Role::host},
        {wire::Ack{std::nullopt}, Role::host},
        {wire::ErrorMessage{"occupied"}, Role::host},
        {wire::ErrorMessage{"replaced"}, Role::helper},
        {wire::Ready{}, Role::host},
        {wire::Ended{}, Role::host},
        {wire::Ended{}, Role::helper},
        {wire::HelperSnapshot{helperState(2), {chat("A", "host")}}, Role::helper},
        {wire::HelperSnapshot{helperState(std::nullopt), {}}, Role::helper},
        {wire::HelperStatus{helperState(9)}, Role::helper},
        {wire::HelperStatus{helperState(std::nullopt)}, Role::helper},
        {LinkReport{333, 41000, 125000, 16384, 2, 120, {1, 4, 0}, std::nullopt, std::nullopt}, Role::host},
        {LinkReport{333, 41000, 125000, 16384, 2, 120, {1, 4, 0}, 93'000, 49'000}, Role::host},
        {wire::HelperPointer{wire::PointerPoint{0.5, 0.75}}, Role::host},
        {wire::InkStroke{3, {{0.5, 0.5}}, false}, Role::host},
        {wire::InkClear{}, Role::host},
        {wire::ControlRequest{}, Role::host},
        {wire::RemoteInput{{wire::KeyPress{"Numpad7", true}, wire::PointerMove{{1, 0}}}}, Role::host},
        {wire::ControlEnd{wire::ControlEndReason::helperReplaced}, Role::host},
        {wire::ControlEnd{wire::ControlEndReason::sharingStopped}, Role::host},
        {wire::HelperStatus{controlled(wire::ControlAvailability::requested)}, Role::helper},
        {wire::HelperSnapshot{controlled(wire::ControlAvailability::granted), {}}, Role::helper},
        {controlSnapshot(), Role::host},
    };
    for (const auto& [message, receiver] : cases) {
        const std::string text = wire::encode(message);
        SCOPED_TRACE(text);
        // Server messages are decoded from a parsed object, whereas client messages are decoded
        // from text. Parsing is therefore the caller's task, and text that is not a JSON object
        // never reaches this decoder.
        const auto decoded = wire::decodeServerMessage(boost::json::parse(text).as_object(), receiver);
        ASSERT_TRUE(decoded.message) << decoded.error;
        EXPECT_EQ(*decoded.message, message);
        EXPECT_EQ(decoded.type, wire::typeOf(message));
    }
}

// One text, who sends it, and what must come of it. A refused message still reports its type when
// the sender may send that type and only its members are wrong; it reports none when the text is
// no message or the type is not one of the sender's.
struct ClientCase {
    // Borrowed from a literal or from a string of the test, which must live as long as the table.
    const char* json;
    Role sender;
    bool decodes;
    std::string_view type;  // the type the failure is reported for ("" for none)
};

// The groups set an accepted form beside near misses, so each refusal can be put down to one
// member. Messages with unknown members, such as a "reason" in "end", still decode.
TEST(Messages, ClientDecodingRules) {
    const std::string id128(128, 'c');
    // One character more than the limit: id128 has 128, the appended "c" makes 129. exactAuth
    // stays at 128 and must decode, so the two fix the limit from both sides.
    const std::string longAuth = R"({"type":"auth","token":"t","clientId":")" + id128 + "c\"}";
    const std::string exactAuth = R"({"type":"auth","token":"t","clientId":")" + id128 + "\"}";
    // Builds an "input" message of n identical, valid key events, so only their number can decide.
    // A comma goes before each event but the first; the explicit std::string is needed because two
    // literals cannot be added.
    auto events = [](int n) {
        std::string text = R"({"type":"input","events":[)";
        for (int i = 0; i < n; ++i) text += std::string(i ? "," : "") + R"({"kind":"key","code":"Space","down":true})";
        return text + "]}";
    };
    const std::string thirtyTwoEvents = events(32);
    const std::string thirtyThreeEvents = events(33);
    // Several rows lie just outside a range: buttons go from 1 to 3, so 0 and 4 fail; coordinates
    // go from 0 to 1, so 1.5 and -0.1 fail; a wheel step of 11 is over the limit of 10, 0.5 is no
    // integer, and 0 in both directions scrolls nothing. 1e999 is too large for a double. The id
    // "a.b" decodes here although isIdentifier refuses it, because content is judged after
    // decoding.
    const ClientCase cases[] = {
        // Not a message at all, or a type its sender does not send.
        {"not json", Role::host, false, ""},
        {R"(["type","end"])", Role::host, false, ""},
        {R"({"token":"t"})", Role::host, false, ""},
        {R"({"type":5})", Role::host, false, ""},
        {R"({"type":"snapshot"})", Role::host, false, ""},
        {R"({"type":"state","sharing":true,"systemAudio":true,"microphone":true})", Role::helper, false, ""},
        {R"({"type":"end"})", Role::helper, false, ""},
        {R"({"type":"video","enabled":true})", Role::host, false, ""},
        {R"({"type":"inkClear"})", Role::host, false, ""},
        // "auth" of the host: a text token, a client identifier of 1 to 128 bytes.
        {R"({"type":"auth","token":"t","clientId":"c"})", Role::host, true, "auth"},
        {R"({"type":"auth","clientId":"c"})", Role::host, false, "auth"},
        {R"({"type":"auth","token":5,"clientId":"c"})", Role::host, false, "auth"},
        {R"({"type":"auth","token":"t"})", Role::host, false, "auth"},
        {R"({"type":"auth","token":"t","clientId":""})", Role::host, false, "auth"},
        {R"({"type":"auth","token":"t","clientId":7})", Role::host, false, "auth"},
        {longAuth.c_str(), Role::host, false, "auth"},
        {exactAuth.c_str(), Role::host, true, "auth"},
        // "auth" of the helper: a text token and a Boolean "video" when present.
        {R"({"type":"auth","token":"t"})", Role::helper, true, "auth"},
        {R"({"type":"auth","token":"t","video":"no"})", Role::helper, false, "auth"},
        {R"({"type":"auth","token":null})", Role::helper, false, "auth"},
        // "message": text members and a known kind; the content rules are the receiver's.
        {R"({"type":"message","id":"a","kind":"text","text":"hi"})", Role::host, true, "message"},
        {R"({"type":"message","id":"a.b","kind":"text","text":" "})", Role::helper, true, "message"},
        {R"({"type":"message","kind":"text","text":"hi"})", Role::host, false, "message"},
        {R"({"type":"message","id":"a","kind":"video","text":"hi"})", Role::host, false, "message"},
        {R"({"type":"message","id":"a","kind":"text"})", Role::helper, false, "message"},
        {R"({"type":"message","id":1,"kind":"text","text":"hi"})", Role::helper, false, "message"},
        // "state": three Booleans, `quality` an object and `error` a text when present.
        {R"({"type":"state","sharing":true,"systemAudio":false,"microphone":false,"quality":{}})", Role::host, true,
         "state"},
        {R"({"type":"state","sharing":true,"systemAudio":false})", Role::host, false, "state"},
        {R"({"type":"state","sharing":"true","systemAudio":false,"microphone":false})", Role::host, false, "state"},
        {R"({"type":"state","sharing":true,"systemAudio":false,"microphone":false,"quality":[]})", Role::host, false,
         "state"},
        {R"({"type":"state","sharing":true,"systemAudio":false,"microphone":false,"error":5})", Role::host, false,
         "state"},
        // "end" has no members; unknown members are ignored everywhere.
        {R"({"type":"end","reason":"bye"})", Role::host, true, "end"},
        // "video": a Boolean "enabled".
        {R"({"type":"video"})", Role::helper, false, "video"},
        {R"({"type":"video","enabled":1})", Role::helper, false, "video"},
        {R"({"type":"video","enabled":false})", Role::helper, true, "video"},
        // The control extension: only the helper sends its messages; the host's grant is a
        // Boolean in its "state"; each input event has its kind's members, in range.
        {R"({"type":"controlRequest"})", Role::host, false, ""},
        {R"({"type":"input","events":[{"kind":"move","x":0,"y":0}]})", Role::host, false, ""},
        {R"({"type":"controlRequest"})", Role::helper, true, "controlRequest"},
        {R"({"type":"controlRelease","why":1})", Role::helper, true, "controlRelease"},
        {R"({"type":"state","sharing":true,"systemAudio":false,"microphone":false,"control":true})", Role::host, true,
         "state"},
        {R"({"type":"state","sharing":true,"systemAudio":false,"microphone":false,"control":1})", Role::host, false,
         "state"},
        {R"({"type":"input","events":[{"kind":"move","x":1,"y":0.5},{"kind":"wheel","dx":0,"dy":-10}]})", Role::helper,
         true, "input"},
        {R"({"type":"input"})", Role::helper, false, "input"},
        {R"({"type":"input","events":[]})", Role::helper, false, "input"},
        {R"({"type":"input","events":{"kind":"move"}})", Role::helper, false, "input"},
        {R"({"type":"input","events":[5]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"x":0,"y":0}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"teleport","x":0,"y":0}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"move","x":1.5,"y":0}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"move","x":-0.1,"y":0}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"move","x":"0","y":0}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"move","x":1e999,"y":0}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"button","button":4,"down":true,"x":0,"y":0}]})", Role::helper, false,
         "input"},
        {R"({"type":"input","events":[{"kind":"button","button":0,"down":true,"x":0,"y":0}]})", Role::helper, false,
         "input"},
        {R"({"type":"input","events":[{"kind":"button","button":1,"x":0,"y":0}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"button","button":2,"down":false,"x":0.5,"y":0.5}]})", Role::helper, true,
         "input"},
        {R"({"type":"input","events":[{"kind":"wheel","dx":0,"dy":0}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"wheel","dx":11,"dy":0}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"wheel","dx":0.5,"dy":1}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"key","code":"KeyA","down":true}]})", Role::helper, true, "input"},
        {R"({"type":"input","events":[{"kind":"key","code":"AudioVolumeUp","down":true}]})", Role::helper, false,
         "input"},
        {R"({"type":"input","events":[{"kind":"key","code":"keya","down":true}]})", Role::helper, false, "input"},
        {R"({"type":"input","events":[{"kind":"key","code":"KeyA"}]})", Role::helper, false, "input"},
        {thirtyTwoEvents.c_str(), Role::helper, true, "input"},
        {thirtyThreeEvents.c_str(), Role::helper, false, "input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = wire::decodeClientMessage(c.json, c.sender);
        EXPECT_EQ(decoded.message.has_value(), c.decodes) << decoded.error;
        // Message and error exclude each other: a decoded text leaves the error empty, and a
        // refused one must give a reason.
        EXPECT_EQ(decoded.error.empty(), c.decodes);
        // Checked for accepted and refused cases alike, because a receiver can use the type to
        // tell a malformed message from one that the sender may not send at all.
        EXPECT_EQ(decoded.type, c.type);
    }
}

// Each carried key has one name and one event code, so no two browser keys press the same key
// on the host and every name the page may send decodes.
TEST(Messages, EveryCarriedKeyHasItsOwnCode) {
    std::set<std::string_view> names;
    std::set<std::uint16_t> codes;
    for (const auto& key : wire::keyCodes()) {
        // The second member of insert's result is false for a value already in the set, so a
        // duplicate fails at its second appearance and is named in the message.
        EXPECT_TRUE(names.insert(key.code).second) << key.code;
        EXPECT_TRUE(codes.insert(key.eventCode).second) << key.code;
        // Ties the lookup to the table: a name has to lead to the code listed beside it.
        EXPECT_EQ(wire::eventCodeOf(key.code), key.eventCode);
    }
    // X adds 8 to the event code, 30 + 8 = 38; the table holds the number without that offset.
    EXPECT_EQ(wire::eventCodeOf("KeyA"), 30);  // KEY_A: the X keycode 38 under evdev
    EXPECT_EQ(wire::eventCodeOf("Unidentified"), std::nullopt);
}

// Lenient means that an optional member of the wrong type counts as absent and the message still
// decodes. A token or client identifier of the wrong type, by contrast, refuses the whole message
// in ClientDecodingRules.
TEST(Messages, ClientLenientPlaces) {
    // A capability of another type is not declared; the host is still admitted.
    auto auth = wire::decodeClientMessage(
        R"({"type":"auth","token":"t","clientId":"c","imageChat":"yes","qualityTelemetry":1.5,"platform":5})",
        Role::host);
    ASSERT_TRUE(auth.message) << auth.error;
    // Equality with a default record shows that all three ill-typed members were dropped, not just
    // one.
    EXPECT_EQ(std::get<wire::HostAuth>(*auth.message).capabilities, wire::HostCapabilities{});
    auth = wire::decodeClientMessage(
        R"({"type":"auth","token":"t","clientId":"c","imageChat":false,"qualityTelemetry":1,"version":"dev"})",
        Role::host);
    ASSERT_TRUE(auth.message) << auth.error;
    // A sent false is kept as false and not turned into absence, and the version may be free text
    // such as "dev". The members that were not sent stay empty.
    EXPECT_EQ(std::get<wire::HostAuth>(*auth.message).capabilities,
              (wire::HostCapabilities{false, 1, std::nullopt, "dev", std::nullopt, std::nullopt, std::nullopt}));
    // "linkReports" is declared by a JSON integer only (1.0 is not one).
    auth = wire::decodeClientMessage(R"({"type":"auth","token":"t","clientId":"c","linkReports":1.0})", Role::host);
    EXPECT_EQ(std::get<wire::HostAuth>(*auth.message).capabilities.linkReports, std::nullopt);
    auth = wire::decodeClientMessage(R"({"type":"auth","token":"t","clientId":"c","linkReports":2})", Role::host);
    // A number above 1 is kept as it was sent, neither refused nor lowered to 1.
    EXPECT_EQ(std::get<wire::HostAuth>(*auth.message).capabilities.linkReports, 2);
    // "control" likewise: true is not a version, and declares nothing on either side.
    auth = wire::decodeClientMessage(R"({"type":"auth","token":"t","clientId":"c","control":true})", Role::host);
    EXPECT_EQ(std::get<wire::HostAuth>(*auth.message).capabilities.control, std::nullopt);
    auth = wire::decodeClientMessage(R"({"type":"auth","token":"t","control":"1"})", Role::helper);
    EXPECT_EQ(std::get<wire::HelperAuth>(*auth.message).control, std::nullopt);
    // Zero has the right type and still declares nothing, so here the value counts as well as the
    // type. The function reads the raw JSON object, without a decoded message.
    EXPECT_FALSE(wire::declaresControl(boost::json::parse(R"({"control":0})").as_object()));
    EXPECT_TRUE(wire::declaresControl(boost::json::parse(R"({"control":1})").as_object()));
    // The helper's "video" defaults to true.
    const auto helper = wire::decodeClientMessage(R"({"type":"auth","token":"t"})", Role::helper);
    EXPECT_TRUE(std::get<wire::HelperAuth>(*helper.message).video);
    // "opusAudio" is declared only by true, by the host and by the helper alike.
    for (const char* value : {"\"yes\"", "1", "false", "null"}) {
        // Completes an object that the texts below leave open. The value is inserted as raw JSON,
        // so "yes" needs its own quotes to be a string, while 1, false and null stand for
        // themselves.
        const std::string tail = std::string(R"(,"opusAudio":)") + value + "}";
        const auto host = wire::decodeClientMessage(R"({"type":"auth","token":"t","clientId":"c")" + tail, Role::host);
        ASSERT_TRUE(host.message) << host.error;
        // Compared with true because the capability is optional: EXPECT_FALSE would only ask
        // whether it is empty, and a false that was sent must pass as well as an absent value.
        EXPECT_NE(std::get<wire::HostAuth>(*host.message).capabilities.opusAudio, true) << value;
        const auto page = wire::decodeClientMessage(R"({"type":"auth","token":"t")" + tail, Role::helper);
        ASSERT_TRUE(page.message) << page.error;
        EXPECT_FALSE(std::get<wire::HelperAuth>(*page.message).opusAudio) << value;
    }
    // The snapshot's helperOpusAudio is absent unless it is a Boolean.
    boost::json::object withOpus = snapshot(std::nullopt).toJson().as_object();
    withOpus["helperOpusAudio"] = "yes";
    EXPECT_FALSE(SessionSnapshot::fromJson(withOpus).helperOpusAudio);
    withOpus["helperOpusAudio"] = true;
    EXPECT_EQ(SessionSnapshot::fromJson(withOpus).helperOpusAudio, true);
    // The telemetry in "state" is only logged: members of other types are absent.
    const auto state = wire::decodeClientMessage(
        R"({"type":"state","sharing":true,"systemAudio":false,"microphone":false,"quality":{"attempt":"2","result":3}})",
        Role::host);
    ASSERT_TRUE(state.message) << state.error;
    // The attempt is a number and the result a text in the record; the message has them the other
    // way round, so both drop out and an empty CaptureQuality remains. The member itself is still
    // strict: "quality":[] is refused above.
    EXPECT_EQ(std::get<wire::SharingState>(*state.message).quality, wire::CaptureQuality{});
}

// Like ClientCase, but seen from the receiver, and with the path of the member that a failure has
// to name, such as input.events[0].code.
struct ServerCase {
    // Must hold a JSON object, since the test parses it and takes it as an object before decoding.
    const char* json;
    Role receiver;
    bool decodes;
    std::string_view type;
    const char* errorMentions;  // a member named in the failure, when it fails
};

// Each role receives its own set of types: "status" is refused for the host, and "ready",
// "linkReport", "ink" and "controlEnd" for the helper, all without a type in the result. When the
// type fits, one bad member refuses the message, whether it is missing, of the wrong type or out
// of range, as a pointer x of 2 or an interval of 0 is.
TEST(Messages, ServerDecodingRules) {
    const ServerCase cases[] = {
        {R"({"kind":"snapshot"})", Role::host, false, "", ""},
        {R"({"type":"status"})", Role::host, false, "", ""},
        {R"({"type":"ready"})", Role::helper, false, "", ""},
        {R"({"type":"linkReport"})", Role::helper, false, "", ""},
        {R"({"type":"ink"})", Role::helper, false, "", ""},
        {R"({"type":"pointer","visible":true,"x":2,"y":0})", Role::host, false, "pointer", "pointer.x"},
        {R"({"type":"linkReport","intervalMs":0})", Role::host, false, "linkReport", "linkReport.intervalMs"},
        {R"({"type":"state"})", Role::host, false, "", ""},
        {R"({"type":"ready","extra":[1]})", Role::host, true, "ready", ""},
        {R"({"type":"controlEnd","reason":"released"})", Role::helper, false, "", ""},
        {R"({"type":"controlEnd","reason":"bored"})", Role::host, false, "controlEnd", "controlEnd.reason"},
        {R"({"type":"controlEnd"})", Role::host, false, "controlEnd", "controlEnd.reason"},
        {R"({"type":"status","hostConnected":true,"sharing":false,"systemAudio":false,"microphone":false,)"
         R"("serverNow":1,"expiresAt":2,"sessionCountdown":{"remainingMs":1,"warningMs":1},"videoGeneration":null,)"
         R"("control":"maybe"})",
         Role::helper, false, "status", "status.control"},
        {R"({"type":"input","events":[{"kind":"key","code":"Fn","down":true}]})", Role::host, false, "input",
         "input.events[0].code"},
        {R"({"type":"ended"})", Role::host, true, "ended", ""},
        // Strict records: the failure names the member.
        {R"({"type":"snapshot","hostConnected":true,"helperConnected":false,"sharing":false,"systemAudio":false,)"
         R"("microphone":false,"expiresAt":1,"messages":[]})",
         Role::host, false, "snapshot", "snapshot.approved"},
        {R"({"type":"message","id":"a","kind":"text","text":"t","sender":"host","sentAt":1})", Role::host, false,
         "message", "message.seq"},
        {R"({"type":"status","hostConnected":true,"sharing":false,"systemAudio":false,"microphone":false,)"
         R"("serverNow":1,"expiresAt":2,"sessionCountdown":{"remainingMs":1,"warningMs":1},"videoGeneration":"1"})",
         Role::helper, false, "status", "status.videoGeneration"},
        {R"({"type":"snapshot","hostConnected":true,"sharing":false,"systemAudio":false,"microphone":false,)"
         R"("serverNow":1,"expiresAt":2,"sessionCountdown":{"remainingMs":1,"warningMs":1},"videoGeneration":null})",
         Role::helper, false, "snapshot", "snapshot.messages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = wire::decodeServerMessage(boost::json::parse(c.json).as_object(), c.receiver);
        EXPECT_EQ(decoded.message.has_value(), c.decodes) << decoded.error;
        EXPECT_EQ(decoded.type, c.type);
        // Searches for the path inside the error, so the wording around it may change but the
        // member's name may not. The path starts with the message type and numbers array entries
        // from 0.
        EXPECT_NE(decoded.error.find(c.errorMentions), std::string::npos) << decoded.error;
    }
}

// Two kinds of message are accepted with damaged members, because a fixed value can stand in: an
// ack without an id and an error with the code "unknown". The media channel's closing code has a
// fallback in the same way.
TEST(Messages, ServerLenientPlaces) {
    auto decode = [](const char* json) {
        // Dereferences the result without a check, so it may be called only with JSON that must
        // decode for the host.
        return *wire::decodeServerMessage(boost::json::parse(json).as_object(), Role::host).message;
    };
    // An ack without a text id acknowledges nothing.
    EXPECT_EQ(decode(R"({"type":"ack"})"), wire::ServerMessage{wire::Ack{}});
    // An id of the wrong type gives the same record as a missing one, so the receiver has a single
    // case to handle.
    EXPECT_EQ(decode(R"({"type":"ack","id":5})"), wire::ServerMessage{wire::Ack{}});
    // An error without a text code is "unknown".
    EXPECT_EQ(decode(R"({"type":"error"})"), wire::ServerMessage{wire::ErrorMessage{"unknown"}});
    // The text inside the array is not dug out; only a code that is itself a text is used.
    EXPECT_EQ(decode(R"({"type":"error","code":["occupied"]})"), wire::ServerMessage{wire::ErrorMessage{"unknown"}});
    // Anything on a media channel after "ready" closes it, with its text code or "media_closed".
    auto closing = [](const char* json) {
        return wire::MediaClosing::fromJson(boost::json::parse(json).as_object()).code;
    };
    EXPECT_EQ(closing(R"({})"), "media_closed");
    EXPECT_EQ(closing(R"({"type":"error","code":"occupied"})"), "occupied");
    // The type plays no part: even a second "ready" counts as closing, and its code is passed on.
    EXPECT_EQ(closing(R"({"type":"ready","code":"x"})"), "x");
    EXPECT_EQ(closing(R"({"type":"error","code":5})"), "media_closed");
}

// Goes through serialized text and back, not just through toJson and fromJson, so a value that
// changes when written or parsed would show too. A Body needs toJson, a static fromJson and
// operator==. The trace holds the JSON because the call site alone does not show it.
template <class Body>
void expectRoundTrip(const Body& body) {
    SCOPED_TRACE(boost::json::serialize(body.toJson()));
    EXPECT_EQ(Body::fromJson(boost::json::parse(boost::json::serialize(body.toJson()))), body);
}

// HTTP bodies are strict throughout: a missing member, one of the wrong type, or an array in place
// of the object is refused, and nothing falls back to a default as it does in the lenient messages
// above.
TEST(HttpBodies, RoundTripAndStrictMembers) {
    expectRoundTrip(wire::DeviceCodeExchange{"code-43", "verifier"});
    expectRoundTrip(wire::DeviceTokenReply{"device-token"});
    expectRoundTrip(wire::AccountReply{"someone@example.org"});
    // An absent account must still be written as something other than an empty object, because {}
    // is refused below.
    expectRoundTrip(wire::AccountReply{std::nullopt});
    expectRoundTrip(wire::HttpErrorBody{"invalid_request"});
    // Fixes the written form itself. A round trip alone would also pass if encoder and decoder
    // agreed on another shape.
    EXPECT_EQ(boost::json::serialize(wire::AccountReply{"a@b.c"}.toJson()), R"({"user":{"email":"a@b.c"}})");
    // Each decoder is wrapped in a function that takes a JSON value, so that bodies of different
    // types fit in one table. The decoded body is discarded, because only the exception matters.
    const std::vector<std::pair<std::function<void(const boost::json::value&)>, const char*>> refused = {
        {[](const auto& v) { wire::DeviceCodeExchange::fromJson(v); }, R"({"code":"c"})"},
        {[](const auto& v) { wire::DeviceCodeExchange::fromJson(v); }, R"({"code":1,"verifier":"v"})"},
        {[](const auto& v) { wire::DeviceTokenReply::fromJson(v); }, R"({"token":null})"},
        {[](const auto& v) { wire::DeviceTokenReply::fromJson(v); }, R"(["token"])"},
        {[](const auto& v) { wire::AccountReply::fromJson(v); }, R"({})"},
        {[](const auto& v) { wire::AccountReply::fromJson(v); }, R"({"user":{"email":5}})"},
        {[](const auto& v) { wire::AccountReply::fromJson(v); }, R"({"user":"a@b.c"})"},
        {[](const auto& v) { wire::HttpErrorBody::fromJson(v); }, R"({"code":"x"})"},
    };
    for (const auto& [decode, json] : refused) {
        SCOPED_TRACE(json);
        // These decoders throw, while the message decoders return the failure in their result. The
        // exact type is demanded, so an exception of the JSON library, from parsing or from
        // reading a value as the wrong kind, does not count as a proper refusal.
        EXPECT_THROW(decode(boost::json::parse(json)), DecodingError);
    }
}

}  // namespace
}  // namespace vantorel
