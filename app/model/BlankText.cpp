/*
 * Walks the text one UTF-8 sequence at a time and gives up at the first one that decode() rejects
 * or that is not white space.
 */
#include "app/model/BlankText.h"

#include <cstddef>

namespace vantorel {

namespace {

// The scalar at `i` and its length in bytes; 0 for a malformed sequence.
std::size_t decode(std::string_view s, std::size_t i, char32_t& scalar) {
    // Plain char may be signed, and bytes from 0x80 up would then fail the comparisons below.
    const auto first = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    if (first < 0x80) {
        scalar = first;
        return 1;
    }
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        scalar = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        scalar = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        scalar = first & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected before its missing bytes are read.
    if (i + length > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E3 80 80 starts as 0x3, becomes 0xC0, then 0x3000,
        // the ideographic space.
        scalar = (scalar << 6) | (next & 0x3F);
    }
    return length;
}

bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool isBlank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t scalar = 0;
        const std::size_t length = decode(text, i, scalar);
        // Length 0 has to end the loop here, since adding it to i would never advance.
        if (length == 0 || !isWhitespaceOrNewline(scalar)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace vantorel
