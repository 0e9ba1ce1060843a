// Secret handling for the session server: random tokens, token forms and
// constant-time comparison (digests and encodings live in core/crypto).
// Tokens, sign-in codes and room secrets are kept only as digests; the clear
// value exists only in the reply that hands it out.
// All functions are thread-safe (OpenSSL's RNG and digests are).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/Base64.h"
#include "core/crypto/Sha256.h"

namespace vantorel::server {

using Digest = Sha256Digest;

// `byteCount` random bytes from OpenSSL, in base64url without padding.
// Throws std::runtime_error when the random source fails.
std::string randomToken(std::size_t byteCount = 32);

// Compares in time that depends only on the lengths.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool constantTimeEqual(std::string_view a, std::string_view b);

// Forms checked before anything is looked up (isBase64UrlToken is in core/crypto/Base64.h).
// RFC 7636 section 4.1: 43 to 128 characters of [A-Za-z0-9-._~].
bool isPkceVerifier(std::string_view text);

}  // namespace vantorel::server
