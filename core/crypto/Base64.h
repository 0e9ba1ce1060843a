#pragma once
// Base64 in its two alphabets, one implementation for host and server.
// Base64url without padding (RFC 4648 section 5) is the encoding of tokens,
// sign-in codes, PKCE values and stored hashes on both sides of the wire;
// standard base64 with padding (section 4) carries chat images.
// Decoding is strict in both: only the text an encoder produces for some
// bytes is accepted, so every byte string has exactly one text.
#include <cstddef>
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

// `minLength` to `maxLength` characters of the base64url alphabet [A-Za-z0-9_-].
bool isBase64UrlToken(std::string_view text, std::size_t minLength, std::size_t maxLength);

// The bytes of standard base64 with padding, or none unless `text` is exactly
// what an encoder writes for them: length a multiple of four, padding only at
// the end, zero unused bits, no white space or line breaks. "" is no bytes.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace vantorel
