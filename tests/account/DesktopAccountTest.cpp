// Strict decoding of the account reply: `user` is required, null means no
// account, an object must carry a text `email`; everything else is ignored.
#include "core/account/DesktopAccount.h"

#include <gtest/gtest.h>

#include "core/wire/DecodingError.h"

namespace vantorel {
namespace {

TEST(DesktopAccountDecode, UserObjectGivesTheEmailAndOtherMembersAreIgnored) {
    EXPECT_EQ(DesktopAccount::decode(R"({"user":{"email":"host@example.org","name":"H"},"plan":"x"})"),
              DesktopAccount{"host@example.org"});
    EXPECT_EQ(DesktopAccount::decode(R"({"user":{"email":""}})"), DesktopAccount{""});
}

TEST(DesktopAccountDecode, UserNullIsNone) {
    EXPECT_EQ(DesktopAccount::decode(R"( {"user" : null , "x":[1]} )"), std::nullopt);
}

TEST(DesktopAccountDecode, MissingOrMalformedMembersAndInvalidJsonFail) {
    for (const char* body : {"", "{}", R"({"User":null})", R"({"user":{}})", R"({"user":{"email":null}})",
                             R"({"user":"a@b"})", R"({"user":{"email":7}})", "null", "[]", "{",
                             R"({"user":null} trailing)", "{\"user\":{\"email\":\"\xC3\x28\"}}"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(DesktopAccount::decode(body), DecodingError);
    }
}

}  // namespace
}  // namespace vantorel
