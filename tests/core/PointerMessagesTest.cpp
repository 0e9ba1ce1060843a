// The pointer extension's records: each round-trips through its JSON, each decoding rule
// refuses what it should (a table), and the capability member is read leniently.
#include "core/wire/DecodingError.h"
#include "core/wire/PointerMessages.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace vantorel::wire {
namespace {

namespace json = boost::json;

// Both steps throw when the text is malformed or is not an object, and what they throw is not a
// DecodingError, so a typing slip in a refused row fails its EXPECT_THROW instead of passing it.
json::object objectOf(const std::string& text) { return json::parse(text).as_object(); }

TEST(PointerMessagesTest, EachRecordRoundTrips) {
    // The values sit on edges: coordinates 0 and 1, the highest stroke number, a pointer with no
    // place. The fractions 0.25 and 0.5 are exact in binary, so comparing with == after a trip
    // through text is fair.
    const PointerMessage messages[] = {
        HelperPointer{PointerPoint{0, 1}},
        HelperPointer{},
        InkStroke{maxInkStroke, {{0.25, 0.5}, {1, 0}}, true},
        InkClear{},
    };
    for (const auto& m : messages) {
        const json::object o = toJson(m);
        SCOPED_TRACE(json::serialize(o));
        const auto type = o.at("type").as_string();
        EXPECT_TRUE(isPointerType(type));
        // The type comes from toJson and the body from encode, so the two must describe the same
        // message. The decoder takes the type as its own argument, which is why the refused texts
        // below carry no "type" member.
        EXPECT_EQ(decodePointerMessage(objectOf(encode(m)), type), m);
    }
    EXPECT_FALSE(toJson(HelperPointer{}).contains("x")) << "a hidden pointer has no place";
}

TEST(PointerMessagesTest, DecodingRefusesWhatTheProtocolDoesNotAllow) {
    std::string sixtyFive = "[";
    // 65 pairs make 130 numbers, an even count, so the row that uses this can fail for its length
    // and not for a point with half its coordinates missing.
    for (int i = 0; i < 65; ++i) sixtyFive += std::string(i ? "," : "") + "0,0";
    sixtyFive += "]";
    // A row is meant to break one rule. -1e-9 and 1.0000001 show that the 0 to 1 range has no
    // tolerance, 2147483648 is one past the largest signed 32-bit integer, and [0,0,0] leaves an x
    // without its y. The last row is refused for its type.
    const struct {
        const char* type;
        std::string text;
    } refused[] = {
        {"pointer", R"({"x":0.5,"y":0.5})"},
        {"pointer", R"({"visible":"yes","x":0.5,"y":0.5})"},
        {"pointer", R"({"visible":true,"y":0.5})"},
        {"pointer", R"({"visible":true,"x":-1e-9,"y":0.5})"},
        {"pointer", R"({"visible":true,"x":0.5,"y":1.0000001})"},
        {"pointer", R"({"visible":true,"x":1e400,"y":0.5})"},
        {"pointer", R"({"visible":true,"x":null,"y":0.5})"},
        {"ink", R"({"stroke":1,"points":[0,0],"end":"no"})"},
        {"ink", R"({"stroke":0,"points":[0,0],"end":false})"},
        {"ink", R"({"stroke":-1,"points":[0,0],"end":false})"},
        {"ink", R"({"stroke":2147483648,"points":[0,0],"end":false})"},
        {"ink", R"({"stroke":"1","points":[0,0],"end":false})"},
        {"ink", R"({"stroke":1,"points":[],"end":false})"},
        {"ink", R"({"stroke":1,"points":[0,0,0],"end":false})"},
        {"ink", R"({"stroke":1,"points":[[0,0]],"end":false})"},
        {"ink", R"({"stroke":1,"points":[0,2],"end":false})"},
        {"ink", R"({"stroke":1,"points":)" + sixtyFive + R"(,"end":false})"},
        {"ink", R"({"stroke":1,"end":false})"},
        {"chat", R"({})"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        EXPECT_THROW(decodePointerMessage(objectOf(c.text), c.type), DecodingError);
    }
    // The largest allowed message and the edges of the range decode.
    std::string sixtyFour = "[";
    for (int i = 0; i < 64; ++i) sixtyFour += std::string(i ? "," : "") + "0,1";
    sixtyFour += "]";
    const auto ink = decodePointerMessage(objectOf(R"({"stroke":1,"points":)" + sixtyFour + R"(,"end":false})"), "ink");
    // Ties the literal 64 above to the constant: if the limit changes, both loop bounds must
    // change with it. std::get throws if the decoder picked another alternative.
    EXPECT_EQ(std::get<InkStroke>(ink).points.size(), maxInkPointsPerMessage);
}

// Unlike the decoder, declaresPointer answers false for a member of the wrong kind and does not
// throw. A higher version such as 2 still counts, while true, "1" and 1.5 are not taken as the
// integer 1.
TEST(PointerMessagesTest, TheCapabilityIsAVersionOfOneOrMore) {
    EXPECT_TRUE(declaresPointer(objectOf(R"({"pointer":1})")));
    EXPECT_TRUE(declaresPointer(objectOf(R"({"pointer":2})")));
    EXPECT_FALSE(declaresPointer(objectOf(R"({})")));
    EXPECT_FALSE(declaresPointer(objectOf(R"({"pointer":0})")));
    EXPECT_FALSE(declaresPointer(objectOf(R"({"pointer":true})")));
    EXPECT_FALSE(declaresPointer(objectOf(R"({"pointer":"1"})")));
    EXPECT_FALSE(declaresPointer(objectOf(R"({"pointer":1.5})")));
}

}  // namespace
}  // namespace vantorel::wire
