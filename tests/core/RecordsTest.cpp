/*
 * Checks how JSON from the server becomes session credentials, snapshots and chat messages.
 * Required members are strict: a wrong one throws a DecodingError whose text names the member's
 * path. The server time and the countdown are lenient: a bad value there reads as absent and the
 * rest of the record survives. Decoding and validation are separate steps, since credentials of
 * the right types can still break the rules that validate() enforces with a CoreError.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <string>

#include "core/models/CoreError.h"
#include "core/wire/ChatMessage.h"
#include "core/wire/DecodingError.h"
#include "core/wire/SessionCredentials.h"
#include "core/wire/SessionSnapshot.h"

namespace vantorel {
namespace {

// Text that is not JSON fails in parse with a Boost error, so a DecodingError seen by a test comes
// from reading the record.
SessionCredentials credentials(const std::string& json) {
    return SessionCredentials::fromJson(boost::json::parse(json));
}

// The value is pasted in as raw JSON, so a caller picks its type: 5 is a number, "5" with its
// quotes a string.
std::string credentialsWithServerNow(const std::string& serverNow) {
    return R"({"roomId":"r","hostToken":"h","helperToken":"g","expiresAt":1,"serverNow":)" + serverNow + "}";
}

TEST(SessionCredentials, ServerNowIsLenient) {
    // Accepted values are whole numbers from 0 to 9007199254740991, which is 2^53 - 1, the end of
    // the range where a double holds each integer exactly. The form does not matter:
    // 1700000000000.0 is parsed as a double but has no fraction, so it passes.
    // 18446744073709551615 is parsed as an unsigned 64-bit number and must not wrap to -1 or any
    // other signed value.
    struct Case {
        const char* value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"-1", std::nullopt},
        {"9007199254740992", std::nullopt},
        {"12.5", std::nullopt},
        {"\"5\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"0", 0},
        {"9007199254740991", 9007199254740991},
        {"1700000000000", 1700000000000},
        {"1700000000000.0", 1700000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(credentials(credentialsWithServerNow(c.value)).serverNow, c.expected);
    }
    EXPECT_EQ(credentials(R"({"roomId":"r","hostToken":"h","helperToken":"g","expiresAt":1})").serverNow, std::nullopt);
}

TEST(SessionCredentials, RequiredMembersAreStrict) {
    // In turn: a missing member, a number for a string, a string for a number, a null token, and a
    // document that is not an object.
    for (const char* json : {R"({"hostToken":"h","helperToken":"g","expiresAt":1})",
                             R"({"roomId":5,"hostToken":"h","helperToken":"g","expiresAt":1})",
                             R"({"roomId":"r","hostToken":"h","helperToken":"g","expiresAt":"1"})",
                             R"({"roomId":"r","hostToken":"h","helperToken":null,"expiresAt":1})", R"([])"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(credentials(json), DecodingError);
    }
    try {
        credentials(R"({"roomId":"r","hostToken":"h","helperToken":"g"})");
        FAIL();
    } catch (const DecodingError& e) {
        // The message has to name the missing member; its other wording is left open.
        EXPECT_NE(std::string(e.what()).find("expiresAt"), std::string::npos) << e.what();
    }
}

TEST(SessionCredentials, Validation) {
    const std::string letters128(128, 'a');
    std::string twoByte;
    // 100 characters, but 200 bytes, and outside the identifier alphabet.
    for (int i = 0; i < 100; ++i) twoByte += "\xC3\xA9";  // é
    struct Case {
        std::string room, host, helper;
        double expiresAt;
        bool valid;
    } cases[] = {
        {letters128, "h", "g", 1, true},
        {letters128 + "a", "h", "g", 1, false},
        {"Az09_-", "h", "g", 0, true},
        {"a.b", "h", "g", 1, false},
        {"a b", "h", "g", 1, false},
        {"a/b", "h", "g", 1, false},
        {"r", "h", "", 1, false},
        {"r", twoByte, "g", 1, false},
        {"r", "h", "g", -5, true},
        {"r", "h", "g", std::numeric_limits<double>::infinity(), false},
        {"r", "h", "g", std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        // Filled directly and not through fromJson, which refuses infinities, so validate() is
        // tested on values that decoding would stop earlier. Any finite expiry passes, even -5:
        // whether the time has gone by is not judged here.
        SessionCredentials s{c.room, c.host, c.helper, c.expiresAt, std::nullopt};
        if (c.valid) {
            EXPECT_NO_THROW(s.validate()) << c.room << " " << c.host;
        } else {
            EXPECT_THROW(s.validate(), CoreError) << c.room << " " << c.host;
        }
    }
}

// The members stand without the outer braces, so that a test can append more of them.
constexpr const char* kSnapshotBase =
    R"("approved":true,"hostConnected":true,"helperConnected":false,"sharing":false,)"
    R"("systemAudio":false,"microphone":false,"expiresAt":1700000060000,"messages":[])";

// Extra is either empty or starts with a comma, because it follows the last base member directly.
SessionSnapshot snapshot(const std::string& extra) {
    return SessionSnapshot::fromJson(boost::json::parse("{" + std::string(kSnapshotBase) + extra + "}"));
}

// The member is an optional inside an optional: the outer one is empty when the member is absent,
// the inner one when it is null. Folding the two together would lose the difference between "not
// mentioned" and "none".
TEST(SessionSnapshot, HelperVideoGenerationHasThreeStates) {
    EXPECT_FALSE(snapshot("").helperVideoGeneration.has_value());
    auto null = snapshot(R"(,"helperVideoGeneration":null)").helperVideoGeneration;
    // Checked with ASSERT because the next line looks inside the outer optional.
    ASSERT_TRUE(null.has_value());
    EXPECT_FALSE(null->has_value());
    auto three = snapshot(R"(,"helperVideoGeneration":3)").helperVideoGeneration;
    ASSERT_TRUE(three && *three);
    EXPECT_EQ(**three, 3);
    EXPECT_THROW(snapshot(R"(,"helperVideoGeneration":"3")"), DecodingError);
    EXPECT_THROW(snapshot(R"(,"helperVideoGeneration":1.5)"), DecodingError);
}

TEST(SessionSnapshot, CountdownIsLenientButValidatedOnItsOwn) {
    EXPECT_EQ(snapshot(R"(,"sessionCountdown":{"remainingMs":5000,"warningMs":60000})").sessionCountdown,
              (SessionCountdown{5000, 60000}));
    // Each of these drops the countdown but still returns a snapshot; if the decoder threw, the
    // test would fail.
    for (const char* bad :
         {R"(,"sessionCountdown":{"remainingMs":-5,"warningMs":60000})", R"(,"sessionCountdown":null)",
          R"(,"sessionCountdown":{"remainingMs":5})",
          R"(,"sessionCountdown":{"remainingMs":9007199254740992,"warningMs":1})", R"(,"sessionCountdown":[1,2])"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(snapshot(bad).sessionCountdown.has_value());
    }
    try {
        // Called on its own, the same negative value throws. The leniency therefore belongs to the
        // snapshot, which turns this error into an absent countdown.
        SessionCountdown::fromJson(boost::json::parse(R"({"remainingMs":-5,"warningMs":60000})"));
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid session countdown milliseconds"), std::string::npos);
    }
}

TEST(SessionSnapshot, StrictMembersFailTheWholeSnapshot) {
    const std::string message = R"({"id":"m1","kind":"text","text":"hi","sender":"helper","seq":1,"sentAt":1.5})";
    // A complete snapshot decodes first, so the failures below are due to their one altered part.
    // It also shows that times may have a fraction, while a seq of 1.5 is refused below.
    EXPECT_EQ(
        SessionSnapshot::fromJson(
            boost::json::parse(R"({"approved":true,"hostConnected":true,"helperConnected":true,"sharing":true,)"
                               R"("systemAudio":true,"microphone":false,"expiresAt":1.5,"error":"busy","messages":[)" +
                               message + "]}"))
            .messages.at(0)
            .sentAt,
        1.5);
    for (
        const char* json :
        {R"({"approved":true})",
         R"({"approved":"yes","hostConnected":true,"helperConnected":false,"sharing":false,"systemAudio":false,"microphone":false,"expiresAt":1,"messages":[]})",
         R"({"approved":true,"hostConnected":true,"helperConnected":false,"sharing":false,"systemAudio":false,"microphone":false,"expiresAt":1,"messages":[{"id":"m","kind":"video","text":"t","sender":"helper","seq":1,"sentAt":1}]})",
         R"({"approved":true,"hostConnected":true,"helperConnected":false,"sharing":false,"systemAudio":false,"microphone":false,"expiresAt":1,"messages":[{"id":"m","kind":"text","text":"t","sender":"helper","seq":1.5,"sentAt":1}]})",
         R"({"approved":true,"hostConnected":true,"helperConnected":false,"sharing":false,"systemAudio":false,"microphone":false,"expiresAt":1,"messages":{}})",
         R"({"approved":true,"hostConnected":true,"helperConnected":false,"sharing":false,"systemAudio":false,"microphone":false,"expiresAt":1,"messages":[],"error":5})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(SessionSnapshot::fromJson(boost::json::parse(json)), DecodingError);
    }
    try {
        // The valid message comes first so that the bad one has index 1; the path must give its
        // real position, not just 0.
        SessionSnapshot::fromJson(boost::json::parse(
            R"({"approved":true,"hostConnected":true,"helperConnected":false,"sharing":false,"systemAudio":false,"microphone":false,"expiresAt":1,"messages":[)" +
            message + R"(,{"id":"m","kind":"video","text":"t","sender":"helper","seq":1,"sentAt":1}]})"));
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_NE(std::string(e.what()).find("messages[1].kind"), std::string::npos) << e.what();
    }
}

// Boost.JSON reads a number beyond a double's range as an infinity, which no
// JSON text can hold: a record keeping it would write "Infinity" when encoded
// (the terminal host's --json output of a chat message, for one).
TEST(Records, NumbersBeyondADoublesRangeAreRefused) {
    // Both beginnings stop right before a number, so each case supplies the value and then closes
    // the brackets itself.
    const std::string snapshotStart =
        R"({"approved":true,"hostConnected":true,"helperConnected":false,"sharing":false,)"
        R"("systemAudio":false,"microphone":false,"expiresAt":)";
    const std::string chat = R"({"id":"m","kind":"text","text":"t","sender":"helper","seq":1,"sentAt":)";
    struct Case {
        std::string json;
        std::string member;
    } cases[] = {
        {chat + "1e400}", "sentAt"},
        {chat + "-7e615}", "sentAt"},
        {snapshotStart + R"(1e400,"messages":[]})", "expiresAt"},
        {snapshotStart + "1,\"messages\":[" + chat + "1e400}]}", "messages[0].sentAt"},
        {R"({"roomId":"r","hostToken":"h","helperToken":"g","expiresAt":1e999})", "expiresAt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Parsed outside the try block: the parser accepts 1e400, and the refusal has to come from
        // the record's own decoder.
        const boost::json::value value = boost::json::parse(c.json);
        try {
            // The first member of the text picks the decoder: id for a chat message, roomId for
            // credentials, otherwise a snapshot.
            if (c.json.starts_with(R"({"id")")) {
                ChatMessage::fromJson(value);
            } else if (c.json.starts_with(R"({"roomId")")) {
                SessionCredentials::fromJson(value);
            } else {
                SessionSnapshot::fromJson(value);
            }
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.member), std::string::npos) << e.what();
        }
    }
    // The largest finite double still passes, so the check refuses infinities and not merely large
    // numbers.
    EXPECT_EQ(ChatMessage::fromJson(boost::json::parse(chat + "1.7976931348623157e308}")).sentAt,
              1.7976931348623157e308);
}

TEST(SessionSnapshot, EncodesAndDecodesToTheSameValue) {
    // Sets the optional members as well, since one lost in encoding would otherwise go unnoticed.
    // The null generation has to be written as null: left out, it would come back as absent, which
    // is another state.
    auto s = snapshot(R"(,"helperVideoGeneration":null,"serverNow":17,"error":"x",)"
                      R"("sessionCountdown":{"remainingMs":1,"warningMs":2})");
    EXPECT_EQ(SessionSnapshot::fromJson(s.toJson()), s);
}

}  // namespace
}  // namespace vantorel
