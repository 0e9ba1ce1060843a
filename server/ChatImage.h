// The server's check of an image chat message: canonical base64 of a PNG
// that has the form a browser canvas gives, without decoding the picture.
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

    // A PNG as the helper page's canvas writes it, checked chunk by chunk:
    // IHDR first (width and height 1 to 1280, 8-bit RGBA, standard compression
    // and filters, not interlaced), at most one each of sRGB, gAMA, cHRM and
    // pHYs before the image data, the image data as one run of IDAT chunks
    // starting with a zlib header, then an empty IEND as the very last bytes.
    // Every chunk's CRC must match; any other chunk type is refused.
    // The image data is not decompressed.
    static bool isAcceptablePng(const std::vector<std::uint8_t>& bytes);

    // The message text: canonical base64 (core/crypto/Base64.h) of such a PNG.
    static bool isAcceptable(std::string_view base64);
};

}  // namespace vantorel::server
