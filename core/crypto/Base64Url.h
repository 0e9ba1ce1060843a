#pragma once
// Base64url without padding (RFC 4648 section 5), the one encoding of tokens,
// sign-in codes, PKCE values and stored hashes on both sides of the wire.
// Decoding is strict: only the text an encoder produces for some bytes is
// accepted, so every byte string has exactly one text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

std::string base64UrlEncode(std::span<const std::uint8_t> bytes);

// The bytes of `text`, or none when `text` holds a character outside the
// alphabet, padding, a length no encoder produces (4n + 1), or non-zero bits
// in the unused low bits of the last character.
std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text);

bool isBase64UrlChar(char c);

}  // namespace vantorel
