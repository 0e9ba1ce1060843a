#pragma once
// SHA-256 (FIPS 180-4) through OpenSSL: token file names, the PKCE S256
// challenge, and the digests under which the server keeps its secrets.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantorel {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Throws std::runtime_error when OpenSSL cannot compute the digest.
Sha256Digest sha256(std::string_view bytes);

// Lower-case hexadecimal digits of `bytes`.
std::string hexLower(std::span<const std::uint8_t> bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// The S256 transformation of RFC 7636: base64url(SHA-256(verifier)), 43 characters.
std::string pkceChallenge(std::string_view verifier);

}  // namespace vantorel
