/*
 * Measures, checks, repairs, cuts and scans UTF-8 text without keeping any state. Everything that
 * walks a text rests on utf8SequenceLength, which gives the length of the well-formed sequence at
 * a byte, or 0. The walkers start at byte 0 and advance by that length. They differ in what 0
 * means: validation and the blank test stop with false, while lossy decoding, prefix cutting and
 * bidi replacement move on by one byte, so their loops still end.
 */
#include "core/crypto/Utf8.h"

#include <algorithm>
#include <cstdint>

namespace vantorel {

// `i` must be below text.size(), because the lead byte is read before any length check; the loops
// here test that first.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = at(i);
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;   // no overlong forms
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;   // no overlong forms
        if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Must precede the reads below: a sequence cut off by the end of the text gives 0 instead of
    // an access past it.
    if (i + length > text.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return length;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string decodeUtf8Lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Skipping just one byte keeps a valid character that follows a broken lead: E2 41
            // becomes U+FFFD, then "A".
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string utf8Prefix(std::string_view text, std::size_t characters) {
    std::size_t end = 0;
    // The max turns 0 into a step of one byte: for C3 A9 FF 41 and two characters, `end` goes 0,
    // 2, 3.
    for (std::size_t count = 0; count < characters && end < text.size(); ++count)
        end += std::max<std::size_t>(1, utf8SequenceLength(text, end));
    return std::string(text.substr(0, end));
}

bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

std::string neutraliseBidiControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = std::max<std::size_t>(1, utf8SequenceLength(text, i));
        // Every one of them is a two- or three-byte sequence: decode just those.
        char32_t scalar = 0;
        if (n == 2) {
            scalar = (static_cast<char32_t>(text[i] & 0x1F) << 6) | (text[i + 1] & 0x3F);
        } else if (n == 3) {
            scalar = (static_cast<char32_t>(text[i] & 0x0F) << 12) | (static_cast<char32_t>(text[i + 1] & 0x3F) << 6) |
                     (text[i + 2] & 0x3F);
        }
        // Ill-formed bytes and one- or four-byte sequences leave `scalar` at 0 and are copied
        // unchanged, so the result is well-formed only if the input was.
        if (scalar != 0 && isBidiControl(scalar)) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isBlank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) return false;
        // The scalar: the lead byte's payload bits, then six bits from each continuation byte.
        static constexpr std::uint8_t leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        // `n` is 1 to 4 here, so it indexes the mask directly. For C2 A0: C2 & 1F is 2, then (2 <<
        // 6) | 20 hex gives U+00A0, a white space.
        char32_t scalar = static_cast<std::uint8_t>(text[i]) & leadMask[n];
        for (std::size_t k = 1; k < n; ++k) scalar = (scalar << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        if (!isWhitespaceOrNewline(scalar)) return false;
        i += n;
    }
    return true;
}

}  // namespace vantorel
