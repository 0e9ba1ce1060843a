/*
 * Checks the text codecs against tables of known answers: Base64 in its URL and padded forms,
 * UTF-8 validation and repair, the wire's rules for identifiers and chat text, and SHA-256 with
 * the PKCE challenge. The helpers bytesOf and textOf carry data between the string literals of the
 * tables and the byte containers of the codecs, so results are compared as strings. The tests
 * share no state and can run in any order. Refused input is expected as an empty optional or as
 * false, not as an exception.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/Base64.h"
#include "core/crypto/Sha256.h"
#include "core/crypto/Utf8.h"
#include "core/wire/TextRules.h"

namespace vantorel {
namespace {

// The span borrows the characters of s, so the text must outlive the call that reads it. The cast
// makes each char an unsigned byte: \xFB arrives as 251, not as a negative number.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Built from iterators, so zero bytes inside the data are kept and the one-byte \x00 case below
// compares with its full length.
std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Lengths 0 to 6 go through each remainder modulo 3: one byte left over gives two characters, two
// give three. The last case consists of the sextets 62, 63, 62, 63, the two places where the URL
// alphabet differs from the standard one.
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
        // Must stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(decoded) << c.text;
        EXPECT_EQ(textOf(*decoded), c.bytes);
    }
}

// A lone last character carries 6 bits, less than a byte, so a length of 4n + 1 cannot occur. In
// "Zg" the "g" is 32, binary 100000: the upper two bits finish the byte 0x66 and the lower four
// are unused. "h" is 33 and differs only in those.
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

// One byte takes two characters, and the last has 4 unused bits, so 16 candidates agree in the
// data bits; two bytes take three characters with 2 unused bits, so 4 agree. A decoder that
// ignored unused bits would count 16 or 4 instead of 1.
TEST(Base64Url, EveryByteStringHasExactlyOneText) {
    // Of the 64 possible last characters, only the encoder's own decodes to the bytes.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The explicit length of 1 keeps the zero byte; built from the pointer alone, the view would
    // stop at it and be empty.
    for (std::string_view bytes :
         {std::string_view("\x00", 1), std::string_view("\xA5"), std::string_view("\x12\xEF")}) {
        const std::string text = base64UrlEncode(bytesOf(bytes));
        int accepted = 0;
        for (char last : alphabet) {
            std::string variant = text;
            variant.back() = last;
            const auto decoded = base64UrlDecode(variant);
            // Acceptance alone is not enough: 0x00 is written "AA", and the variant "AQ" is also
            // well formed but means 0x01.
            if (decoded && textOf(*decoded) == bytes) ++accepted;
        }
        EXPECT_EQ(accepted, 1) << text;
    }
}

// The text must have a length divisible by four, with padding only at its end. "hi" leaves its
// third character 4 data bits and 2 unused ones, which makes "k", 36; "l" is 37 and differs in an
// unused bit alone.
TEST(Base64, DecodesOnlyThePaddedTextAnEncoderWrites) {
    const struct {
        std::string_view text;
        std::optional<std::string_view> bytes;
    } cases[] = {
        {"", ""},
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"aGk=", "hi"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"QUI", std::nullopt},   // padding missing
        {"QQ", std::nullopt},    // likewise
        {"aGl=", std::nullopt},  // unused bits not zero: not what encoding "hi" gives
        {"QR==", std::nullopt},
        {"Q===", std::nullopt},  // three padding characters
        {"====", std::nullopt},
        {"QUI=QUJD", std::nullopt},  // padding in the middle
        {"aG k=", std::nullopt},     // white space
        {"aGk=\n", std::nullopt},    // line break
        {"-_-_", std::nullopt},      // URL alphabet
        {"QUJD!", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = base64Decode(c.text);
        // Presence is compared first, and fatally, so that a decoded value below implies an
        // expected one and both dereferences are valid.
        ASSERT_EQ(decoded.has_value(), c.bytes.has_value()) << c.text;
        if (decoded) {
            EXPECT_EQ(textOf(*decoded), *c.bytes) << c.text;
        }
    }
}

// Repair replaces byte by byte: E0 80 80 gives three U+FFFD, not one for the sequence. The prefix
// counts characters, each ill-formed byte as one, and copies the bytes unrepaired: two characters
// of the third case are 2 + 3 = 5 bytes, and two of "a", E2, 82 are "a" and E2.
TEST(Utf8, WellFormedIsStrictAndIllFormedBytesCountOneEach) {
    const struct {
        std::string_view text;
        bool valid;
        std::string_view lossy;   // decodeUtf8Lossy
        std::string_view first2;  // utf8Prefix(text, 2)
    } cases[] = {
        {"", true, "", ""},
        {"abc", true, "abc", "ab"},
        {"\u00e9\u20ac\U0001F600", true, "\u00e9\u20ac\U0001F600", "\u00e9\u20ac"},
        {"\xC0\xA0x", false, "\uFFFD\uFFFDx", "\xC0\xA0"},                    // overlong
        {"\xE0\x80\x80", false, "\uFFFD\uFFFD\uFFFD", "\xE0\x80"},            // overlong
        {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD", "\xED\xA0"},            // a surrogate
        {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD", "\xF4\x90"},  // above U+10FFFF
        {"a\xE2\x82", false, "a\uFFFD\uFFFD", "a\xE2"},                       // truncated
        {"\xFF\x61\u00e9", false, "\uFFFDa\u00e9", "\xFF\x61"},               // 0x61 is "a"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
        EXPECT_EQ(decodeUtf8Lossy(c.text), c.lossy);
        EXPECT_EQ(utf8Prefix(c.text, 2), c.first2);
    }
}

// Each control becomes one U+FFFD, so the character count stays the same. The neighbours mark the
// ends of the ranges, such as U+2065 and U+206A around U+2066 to U+2069. In the last case only the
// complete sequence e2 80 ae is replaced, while ff and the cut-off e2 80 pass unrepaired, unlike
// in decodeUtf8Lossy. Its literal is split before "b", which a hex escape would otherwise take as
// a digit.
TEST(Utf8, DirectionControlsAreNeutralisedAndNothingElse) {
    const std::string r = "\uFFFD";
    const struct {
        std::string_view text;
        std::string shown;
    } cases[] = {
        {"report\u202Etxt.exe", "report" + r + "txt.exe"},
        {"\u202A\u202B\u202C\u202D\u202E", r + r + r + r + r},
        {"\u2066x\u2067y\u2068z\u2069", r + "x" + r + "y" + r + "z" + r},
        {"\u200E\u200F\u061C", r + r + r},
        // Their neighbours, other scripts, and bytes that are not UTF-8 stay as they are.
        {"\u200D\u2029\u202F\u2065\u206A\u061B\u05D0\U0001F600",
         "\u200D\u2029\u202F\u2065\u206A\u061B\u05D0\U0001F600"},
        {"a\xe2\x80\xae" "b\xff\xe2\x80", "a" + r + "b\xff\xe2\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(neutraliseBidiControls(c.text), c.shown) << testing::PrintToString(std::string(c.text));
    }
}

// A text is blank when no character in it is anything but white space, so the empty text is blank,
// and one ill-formed byte after a space is enough to make it text.
TEST(Utf8, OnlyWhiteSpaceAndLineBreaksAreBlank) {
    const struct {
        std::string_view text;
        bool blank;
    } cases[] = {
        {"", true},           {" \n\t\r ", true}, {"\u00a0\u2003\u3000\u2028", true},
        {" hi ", false},      {"\u200b", false},  // zero width space is not white space
        {"\xff", false},                          // not UTF-8: counts as text
        {" \xe2\x80", false},                     // truncated
        {"\xc0\xa0", false},                      // an overlong form of U+0020 is not a space
    };
    for (const auto& c : cases) EXPECT_EQ(isBlank(c.text), c.blank) << testing::PrintToString(std::string(c.text));
}

// Each length limit is tried from both sides: the maximum passes and one more fails. Chat text may
// have spaces around it, but needs something that is not blank and must be well-formed UTF-8.
TEST(WireText, IdentifiersAndChatText) {
    EXPECT_TRUE(wire::isIdentifier("A-z_09"));
    EXPECT_TRUE(wire::isIdentifier(std::string(wire::maxIdentifierLength, 'a')));
    for (std::string_view bad :
         {std::string_view(""), std::string_view("a.b"), std::string_view("a b"), std::string_view("\xC3\xA9")})
        EXPECT_FALSE(wire::isIdentifier(bad)) << bad;
    EXPECT_FALSE(wire::isIdentifier(std::string(wire::maxIdentifierLength + 1, 'a')));

    EXPECT_TRUE(wire::isChatText(" hi "));
    EXPECT_TRUE(wire::isChatText(std::string(wire::maxChatTextBytes, 'x')));
    EXPECT_FALSE(wire::isChatText(std::string(wire::maxChatTextBytes + 1, 'x')));
    EXPECT_FALSE(wire::isChatText(" \n\u3000"));
    EXPECT_FALSE(wire::isChatText("hi \xC0\xA0"));
}

// The 43-character text serves twice: as the encoding of the 32 bytes, and as the verifier. The
// challenge hashes those characters themselves, not the bytes they decode to; its 32-byte digest
// again takes 43 characters without padding.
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
