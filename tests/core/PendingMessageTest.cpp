/*
 * Checks that a PendingMessage cannot be built from text or a kind that may not be sent, and that
 * an accepted one keeps its text and gets its own identifier. The constructor does the checking
 * and throws CoreError::invalidMessage(), so an existing object has passed it. Encoding then
 * writes the identifier, kind and text unchanged.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <regex>

#include "core/models/CoreError.h"
#include "core/models/PendingMessage.h"

namespace vantorel {
namespace {

TEST(PendingMessage, RejectsEmptyOversizedImagesAndBrokenText) {
    std::string twoByte;
    // 8193 characters of two bytes make 16386 bytes. The text is over the limit of 16384 in bytes
    // but well under it in characters, so counting characters would let it through.
    for (int i = 0; i < 8193; ++i) twoByte += "\xC3\xA9";
    struct Case {
        std::string text;
        MessageKind kind;
    } cases[] = {
        {"   ", MessageKind::text},
        {"   ", MessageKind::code},
        {"", MessageKind::text},
        {"\n\t\r \xC2\xA0\xE3\x80\x80", MessageKind::text},  // line breaks, no-break and ideographic spaces
        {std::string(16385, 'a'), MessageKind::text},
        {twoByte, MessageKind::text},
        {"a picture", MessageKind::image},
        {"bad \xC3", MessageKind::text},
        {"surrogate \xED\xA0\x80", MessageKind::text},
    };
    for (const auto& c : cases) {
        try {
            PendingMessage m(c.text, c.kind);
            ADD_FAILURE() << "accepted " << c.text.size() << " bytes";
        } catch (const CoreError& e) {
            EXPECT_EQ(e, CoreError::invalidMessage());
        }
    }
}

TEST(PendingMessage, KeepsTextAsTypedAndEncodesWireForm) {
    PendingMessage code(" hi ", MessageKind::code);
    EXPECT_EQ(code.text, " hi ");
    auto json = boost::json::parse(code.toJsonText()).as_object();
    // The count catches an extra member, which the lookups below would not notice.
    EXPECT_EQ(json.size(), 4u);
    EXPECT_EQ(json.at("type"), "message");
    EXPECT_EQ(json.at("kind"), "code");
    EXPECT_EQ(json.at("text"), " hi ");
    EXPECT_EQ(json.at("id"), code.id.c_str());

    EXPECT_NO_THROW(PendingMessage(std::string(16384, 'a'), MessageKind::text));
}

TEST(PendingMessage, IdentifiersAreFreshUpperCaseUuids) {
    PendingMessage a("same", MessageKind::text);
    PendingMessage b("same", MessageKind::text);
    EXPECT_NE(a.id, b.id);
    // Version 4 shape: the third group starts with 4 and the fourth with 8, 9, A or B. Lower-case
    // digits do not match.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(a.id, uuid)) << a.id;
}

}  // namespace
}  // namespace vantorel
