#include "server/ChatImage.h"

#include "core/crypto/Base64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vantorel::server {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

constexpr std::array<std::uint8_t, 8> signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

constexpr std::array<std::uint32_t, 256> crcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// The CRC-32 of a chunk's type and data, as PNG stores it.
std::uint32_t chunkCrc(const std::uint8_t* typeAndData, std::size_t size) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = crcTable[(c ^ typeAndData[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool isType(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The colour and size chunks a canvas may write before its image data, with
// their exact lengths. WebKitGTK's canvas writes "sBIT": for RGBA, one significant-bit
// count (1 to 8) per channel.
struct Ancillary {
    const char* type;
    std::uint32_t length;
};
constexpr std::array<Ancillary, 5> ancillaries{{{"sRGB", 1}, {"gAMA", 4}, {"cHRM", 32}, {"pHYs", 9}, {"sBIT", 4}}};

bool validSignificantBits(const std::uint8_t* body) {
    return std::all_of(body, body + 4, [](std::uint8_t bits) { return bits >= 1 && bits <= 8; });
}

}  // namespace

bool ChatImage::isAcceptablePng(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < signature.size() || !std::equal(signature.begin(), signature.end(), bytes.begin())) {
        return false;
    }
    std::size_t pos = signature.size();
    bool header = false;
    bool data = false;       // an IDAT was seen
    bool dataEnded = false;  // and then another chunk
    std::array<bool, ancillaries.size()> seen{};
    while (pos + 12 <= bytes.size()) {
        const std::uint32_t length = bigEndian32(&bytes[pos]);
        if (length > bytes.size() - pos - 12) return false;
        const std::uint8_t* type = &bytes[pos + 4];
        const std::uint8_t* body = type + 4;
        if (chunkCrc(type, 4 + std::size_t{length}) != bigEndian32(body + length)) return false;
        const std::size_t next = pos + 12 + length;
        if (!header) {
            // 8-bit RGBA, deflate, adaptive filters, not interlaced: what a canvas writes.
            if (!isType(type, "IHDR") || length != 13) return false;
            const std::uint32_t width = bigEndian32(body);
            const std::uint32_t height = bigEndian32(body + 4);
            if (width < 1 || width > maxSide || height < 1 || height > maxSide) return false;
            if (body[8] != 8 || body[9] != 6 || body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
            header = true;
        } else if (isType(type, "IDAT")) {
            if (dataEnded) return false;  // the image data is one run of chunks
            if (!data) {
                // A zlib stream: deflate with a window of at most 32 KiB, no preset
                // dictionary, and a valid header check.
                if (length < 2) return false;
                const unsigned cmf = body[0];
                const unsigned flg = body[1];
                if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256 + flg) % 31 != 0)
                    return false;
            }
            data = true;
        } else if (isType(type, "IEND")) {
            return data && length == 0 && next == bytes.size();
        } else if (data) {
            // After the image data only the 16-byte "deBG" chunk Firefox's canvas
            // appends, once (a second one follows another chunk: refused).
            if (!isType(type, "deBG") || length != 16 || dataEnded) return false;
        } else {
            const auto* known = std::find_if(ancillaries.begin(), ancillaries.end(),
                                             [&](const Ancillary& a) { return isType(type, a.type); });
            if (known == ancillaries.end() || known->length != length) return false;
            if (isType(type, "sBIT") && !validSignificantBits(body)) return false;
            const auto index = static_cast<std::size_t>(known - ancillaries.begin());
            if (seen[index]) return false;
            seen[index] = true;
        }
        if (data && !isType(type, "IDAT")) dataEnded = true;
        pos = next;
    }
    return false;
}

bool ChatImage::isAcceptable(std::string_view base64) {
    if (base64.size() > maxBase64Length) return false;
    if (base64.empty()) return false;
    auto bytes = base64Decode(base64);
    return bytes && isAcceptablePng(*bytes);
}

}  // namespace vantorel::server
