#include "core/wire/AccessUnit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorel::wire {
namespace {

// The index of the first three-byte start code 00 00 01 at or after `from`,
// or `size` when there is none. Encoded data never holds two zero bytes in a
// row except around start codes and emulation-prevention bytes, so the scan
// looks for zero pairs 64 bytes at a time and checks the rare candidates: one
// pass over the payload at close to memory speed.
std::size_t findStartCode(const std::uint8_t* data, std::size_t size, std::size_t from) noexcept {
    std::size_t k = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto zeros16 = [&](const std::uint8_t* q) -> std::uint64_t {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
    };
    std::uint64_t carry = 0;  // the byte before the current block was zero
    for (; k + 64 <= size; k += 64) {
        const std::uint8_t* p = data + k;
        const std::uint64_t m = zeros16(p) | zeros16(p + 16) << 16 | zeros16(p + 32) << 32 | zeros16(p + 48) << 48;
        if (carry & m & 1 && k + 1 < size && data[k + 1] == 1) return k - 1;
        for (std::uint64_t pairs = m & (m >> 1); pairs; pairs &= pairs - 1) {
            const std::size_t at = k + static_cast<std::size_t>(__builtin_ctzll(pairs));
            if (at + 2 < size && data[at + 2] == 1) return at;
        }
        carry = m >> 63;
    }
    k -= carry;  // a pair may start on the last byte of the final block
#endif
    for (; k + 2 < size; ++k)
        if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
    return size;
}

}  // namespace

std::optional<bool> isKeyframe(std::span<const std::uint8_t> payload) noexcept {
    const std::uint8_t* d = payload.data();
    const std::size_t n = payload.size();
    if (n > maxVideoPayload) return std::nullopt;
    if (n < 4 || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1) return std::nullopt;

    bool sawSps = false;
    bool sawPps = false;
    std::optional<bool> kind;
    std::size_t pos = 4;
    for (;;) {
        if (pos >= n) return std::nullopt;  // an access unit may not end with a start code
        const std::size_t code = findStartCode(d, n, pos);
        std::size_t end = code;
        if (code < n && code > pos && d[code - 1] == 0) --end;  // the zero of a four-byte start code
        if (end - pos < 2) return std::nullopt;
        const std::uint8_t header = d[pos];
        if (header & 0x80) return std::nullopt;
        switch (header & 0x1F) {
        case 7:
            sawSps = true;
            break;
        case 8:
            sawPps = true;
            break;
        case 6:
        case 9:
        case 12:
            break;
        case 5:
        case 1: {
            const bool key = (header & 0x1F) == 5;
            if (key && !(sawSps && sawPps)) return std::nullopt;
            if (kind && *kind != key) return std::nullopt;
            kind = key;
            break;
        }
        default:
            return std::nullopt;
        }
        if (code >= n) break;
        pos = code + 3;
    }
    return kind;
}

bool isPcmAudioPacket(std::span<const std::uint8_t> payload) noexcept {
    const std::size_t n = payload.size();
    return n >= minAudioPayload && n <= maxAudioPayload && n % 2 == 1 &&
           (payload[0] == audioSourceSystem || payload[0] == audioSourceMicrophone);
}

bool isOpusAudioPacket(std::span<const std::uint8_t> payload) noexcept {
    const std::size_t n = payload.size();
    if (n < 2 || n > 1 + maxOpusPacket) return false;
    if (payload[0] != (audioOpusFlag | audioSourceSystem) && payload[0] != (audioOpusFlag | audioSourceMicrophone)) {
        return false;
    }
    // The table-of-contents byte: configuration (5 bits), stereo flag, frame count code.
    const std::uint8_t toc = payload[1];
    if ((toc & 0x03) != 0) return false;  // code 0: exactly one frame
    const unsigned config = toc >> 3;
    // SILK (0-11) and CELT (16-31) come in groups of four sizes, hybrid (12-15) in pairs;
    // the 20 ms size is the second of SILK's group, the last of CELT's and of hybrid's pair.
    const bool twentyMs = config < 12 ? config % 4 == 1 : config < 16 ? config % 2 == 1 : config % 4 == 3;
    return twentyMs;
}

bool isAudioPacket(std::span<const std::uint8_t> payload) noexcept {
    return isPcmAudioPacket(payload) || isOpusAudioPacket(payload);
}

std::size_t audioPacketSamples(std::span<const std::uint8_t> payload) noexcept {
    if (payload.empty()) return 0;
    if (payload[0] & audioOpusFlag) return opusFrameSamples;
    return (payload.size() - 1) / 2;
}

}  // namespace vantorel::wire
