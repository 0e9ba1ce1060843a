#pragma once
// SHA-256 (FIPS 180-4) through OpenSSL, for token file names and the
// sign-in challenge.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace vantorel
