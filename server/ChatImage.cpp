#include "server/ChatImage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vantorel::server {

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

constexpr std::array<std::uint8_t, 8> signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<std::uint8_t, 12> iend{0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

}  // namespace

std::optional<std::vector<std::uint8_t>> ChatImage::decodeCanonicalBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  if (padding == 1 && text.back() != '=') return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t dataChars = text.size() - padding;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < dataChars; ++i) {
    const int v = base64Value(text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, or re-encoding would give another text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

bool ChatImage::isAcceptablePng(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < signature.size() + 25 + iend.size()) return false;
  if (!std::equal(signature.begin(), signature.end(), bytes.begin())) return false;
  if (!std::equal(iend.begin(), iend.end(), bytes.end() - static_cast<std::ptrdiff_t>(iend.size()))) {
    return false;
  }
  std::size_t pos = signature.size();
  bool first = true;
  while (pos + 12 <= bytes.size()) {
    const std::uint32_t length = bigEndian32(&bytes[pos]);
    const char* type = reinterpret_cast<const char*>(&bytes[pos + 4]);
    if (length > bytes.size() - pos - 12) return false;
    if (first) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
      const std::uint32_t width = bigEndian32(&bytes[pos + 8]);
      const std::uint32_t height = bigEndian32(&bytes[pos + 12]);
      if (width < 1 || width > maxSide || height < 1 || height > maxSide) return false;
      first = false;
    } else if (std::memcmp(type, "acTL", 4) == 0 || std::memcmp(type, "IHDR", 4) == 0) {
      return false;
    }
    if (std::memcmp(type, "IEND", 4) == 0) {
      return pos + 12 + length == bytes.size();
    }
    pos += 12 + length;
  }
  return false;
}

bool ChatImage::isAcceptable(std::string_view base64) {
  if (base64.size() > maxBase64Length) return false;
  auto bytes = decodeCanonicalBase64(base64);
  return bytes && isAcceptablePng(*bytes);
}

}  // namespace vantorel::server
