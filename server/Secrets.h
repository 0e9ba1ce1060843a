// Secret handling for the session server: random tokens, SHA-256 digests and
// constant-time comparison. Tokens, sign-in codes and room secrets are kept
// only as digests; the clear value exists only in the reply that hands it out.
// All functions are thread-safe (OpenSSL's RNG and digests are).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantorel::server {

using Digest = std::array<std::uint8_t, 32>;

// `byteCount` random bytes from OpenSSL, in base64url without padding.
// Throws std::runtime_error when the random source fails.
std::string randomToken(std::size_t byteCount = 32);

Digest sha256(std::string_view data);
std::string hex(std::span<const std::uint8_t> bytes);

// RFC 4648 section 5 without padding.
std::string base64url(std::span<const std::uint8_t> bytes);

// The S256 transformation of RFC 7636: base64url(SHA-256(verifier)).
std::string pkceChallenge(std::string_view verifier);

// Compares in time that depends only on the lengths.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool constantTimeEqual(std::string_view a, std::string_view b);

// Forms checked before anything is looked up.
bool isBase64UrlToken(std::string_view text, std::size_t minLength, std::size_t maxLength);
// RFC 7636 section 4.1: 43 to 128 characters of [A-Za-z0-9-._~].
bool isPkceVerifier(std::string_view text);

}  // namespace vantorel::server
