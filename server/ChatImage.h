// The server's check of an image chat message: the same rules the host
// applies before it shows a helper's picture, minus the decode itself.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::server {

struct ChatImage {
  static constexpr std::size_t maxBase64Length = 262'144;
  static constexpr std::uint32_t maxSide = 1280;

  // Standard base64 with padding that re-encodes to exactly the same text.
  static std::optional<std::vector<std::uint8_t>> decodeCanonicalBase64(std::string_view text);

  // A single-image PNG (no animation chunk) whose chunk layout is intact,
  // whose IHDR comes first with a width and height of 1 to 1280, and which
  // ends with the standard empty IEND chunk.
  static bool isAcceptablePng(const std::vector<std::uint8_t>& bytes);

  // Both of the above on the message text.
  static bool isAcceptable(std::string_view base64);
};

}  // namespace vantorel::server
