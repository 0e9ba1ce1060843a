#include "core/crypto/Base64.h"

namespace vantorel {

namespace {

constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of `c` in the alphabet whose last two characters are `c62` and `c63`, or -1.
int valueOf(char c, char c62, char c63) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == c62) return 62;
    if (c == c63) return 63;
    return -1;
}

// The bytes of unpadded base64 in one alphabet; none for a character outside it,
// a length no encoder writes (4n + 1), or non-zero unused bits at the end.
std::optional<std::vector<std::uint8_t>> decodeUnpadded(std::string_view text, char c62, char c63) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = valueOf(c, c62, c63);
        if (v < 0) return std::nullopt;
        acc = ((acc << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // The 2 or 4 bits left over belong to no byte; an encoder writes zeros.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

bool isBase64UrlChar(char c) { return valueOf(c, '-', '_') >= 0; }

bool isBase64UrlToken(std::string_view text, std::size_t minLength, std::size_t maxLength) {
    if (text.size() < minLength || text.size() > maxLength) return false;
    for (char c : text)
        if (!isBase64UrlChar(c)) return false;
    return true;
}

std::string base64UrlEncode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(urlAlphabet[(v >> 18) & 63]);
        out.push_back(urlAlphabet[(v >> 12) & 63]);
        out.push_back(urlAlphabet[(v >> 6) & 63]);
        out.push_back(urlAlphabet[v & 63]);
    }
    if (bytes.size() - i == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out.push_back(urlAlphabet[(v >> 18) & 63]);
        out.push_back(urlAlphabet[(v >> 12) & 63]);
    } else if (bytes.size() - i == 2) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(urlAlphabet[(v >> 18) & 63]);
        out.push_back(urlAlphabet[(v >> 12) & 63]);
        out.push_back(urlAlphabet[(v >> 6) & 63]);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text) {
    return decodeUnpadded(text, '-', '_');
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // One "=" for a last group of two bytes, two for one byte; never more, never inside.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return decodeUnpadded(text.substr(0, text.size() - padding), '+', '/');
}

}  // namespace vantorel
