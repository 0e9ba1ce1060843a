#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/crypto/Base64Url.h"
#include "core/crypto/Sha256.h"

namespace vantorel {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64Url, EncodesWithoutPaddingInTheUrlAlphabet) {
    const struct {
        std::string_view bytes;
        std::string_view text;
    } cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "-_-_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64UrlEncode(bytesOf(c.bytes)), c.text);
        const auto decoded = base64UrlDecode(c.text);
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(textOf(*decoded), c.bytes);
    }
}

TEST(Base64Url, RefusesEveryTextNoEncoderWrites) {
    const std::string_view refused[] = {
        "Z",          // 4n + 1 characters
        "Zm9vY",      // likewise
        "Zh",         // "f" with an unused low bit set (canonical: "Zg")
        "Zm9",        // "fo" with unused bits set (canonical: "Zm8")
        "Zg==",       // padding
        "Zm9v+",      // standard alphabet
        "Zm9v/w",     // likewise
        "Zm 9v",      // white space
        "Zm9v\n",     // likewise
        "\xC3\xA9g",  // non-ASCII
    };
    for (std::string_view text : refused) EXPECT_FALSE(base64UrlDecode(text)) << text;
}

TEST(Base64Url, EveryByteStringHasExactlyOneText) {
    // Of the 64 possible last characters, only the encoder's own decodes to the bytes.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (std::string_view bytes :
         {std::string_view("\x00", 1), std::string_view("\xA5"), std::string_view("\x12\xEF")}) {
        const std::string text = base64UrlEncode(bytesOf(bytes));
        int accepted = 0;
        for (char last : alphabet) {
            std::string variant = text;
            variant.back() = last;
            const auto decoded = base64UrlDecode(variant);
            if (decoded && textOf(*decoded) == bytes) ++accepted;
        }
        EXPECT_EQ(accepted, 1) << text;
    }
}

TEST(Sha256, PkceChallengeMatchesRfc7636AppendixB) {
    const std::uint8_t verifierBytes[] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                                          22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    EXPECT_EQ(base64UrlEncode(verifierBytes), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vantorel
