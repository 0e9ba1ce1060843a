#include "app/capture/video/ColourConversion.h"

#include <libyuv/convert_from_argb.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstring>

namespace vantorel {
namespace {

constexpr int fixed(double v) { return static_cast<int>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }

// BT.601: luma weights of red and blue; limited range scales chroma to 224 levels of 255.
constexpr double kr = 0.299;
constexpr double kb = 0.114;
constexpr double kg = 1.0 - kr - kb;
constexpr double chromaScale = 224.0 / 255.0;

constexpr int uR = fixed(-kr / (2 * (1 - kb)) * chromaScale);
constexpr int uG = fixed(-kg / (2 * (1 - kb)) * chromaScale);
constexpr int uB = fixed(0.5 * chromaScale);
constexpr int vR = fixed(0.5 * chromaScale);
constexpr int vG = fixed(-kg / (2 * (1 - kr)) * chromaScale);
constexpr int vB = fixed(-kb / (2 * (1 - kr)) * chromaScale);

// 128 and the rounding half in the scale of chroma sums (four pixels, 16.16 fixed point); the
// offset keeps every sum positive, so the shift rounds.
constexpr int chromaOffset = (128 << 18) + (1 << 17);

inline void chroma(int red, int green, int blue, std::uint8_t& u, std::uint8_t& v) {
    u = static_cast<std::uint8_t>((uR * red + uG * green + uB * blue + chromaOffset) >> 18);
    v = static_cast<std::uint8_t>((vR * red + vG * green + vB * blue + chromaOffset) >> 18);
}

// Chroma of 2x2 blocks from `first` to `pairs`, one block at a time.
void chromaBlocks(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, std::uint8_t* __restrict u,
                  std::uint8_t* __restrict v, int first, int pairs) {
    for (int i = first; i < pairs; ++i) {
        const std::uint8_t* a = top + static_cast<std::ptrdiff_t>(i) * 8;
        const std::uint8_t* c = bottom + static_cast<std::ptrdiff_t>(i) * 8;
        const int red = a[2] + a[6] + c[2] + c[6];
        const int green = a[1] + a[5] + c[1] + c[5];
        const int blue = a[0] + a[4] + c[0] + c[4];
        u[i] = static_cast<std::uint8_t>((uR * red + uG * green + uB * blue + chromaOffset) >> 18);
        v[i] = static_cast<std::uint8_t>((vR * red + vG * green + vB * blue + chromaOffset) >> 18);
    }
}

#if defined(__SSE2__)
// The coefficients fit in 16 bits, and the sums of four 8-bit values too: pmaddwd forms the
// same 32-bit products and sums as the scalar code, so both give the same bytes.
static_assert(uR >= -32768 && uG >= -32768 && uB <= 32767 && vR <= 32767 && vG >= -32768 && vB >= -32768);

// The per-block sums (B, G, R, X of two blocks in 16-bit lanes) times one set of coefficients:
// four blocks' chroma, rounded and shifted, in 32-bit lanes.
inline __m128i chroma4(__m128i blocks01, __m128i blocks23, __m128i coefficients) {
    const __m128i m01 = _mm_shuffle_epi32(_mm_madd_epi16(blocks01, coefficients), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i m23 = _mm_shuffle_epi32(_mm_madd_epi16(blocks23, coefficients), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(m01, m23), _mm_unpackhi_epi64(m01, m23));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(chromaOffset)), 18);
}

// Sums of the two blocks in 16 bytes of the top row and 16 of the bottom row.
inline __m128i blockSums(const std::uint8_t* top, const std::uint8_t* bottom) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
    const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
    // left: pixels 0 and 1 of both rows; right: pixels 2 and 3.
    return _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
}
#endif

// Chroma of the whole 2x2 blocks of two rows: `pairs` blocks; four at a time where SSE2 is
// there (a 1920 x 1080 frame's chroma took 0.8 ms one block at a time).
void chromaRow(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, std::uint8_t* __restrict u,
               std::uint8_t* __restrict v, int pairs) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i uCoefficients = _mm_setr_epi16(uB, uG, uR, 0, uB, uG, uR, 0);
    const __m128i vCoefficients = _mm_setr_epi16(vB, vG, vR, 0, vB, vG, vR, 0);
    for (; i + 4 <= pairs; i += 4) {
        const std::uint8_t* a = top + static_cast<std::ptrdiff_t>(i) * 8;
        const std::uint8_t* c = bottom + static_cast<std::ptrdiff_t>(i) * 8;
        const __m128i blocks01 = blockSums(a, c);
        const __m128i blocks23 = blockSums(a + 16, c + 16);
        const __m128i words =
            _mm_packs_epi32(chroma4(blocks01, blocks23, uCoefficients), chroma4(blocks01, blocks23, vCoefficients));
        const __m128i bytes = _mm_packus_epi16(words, words);
        const int uBytes = _mm_cvtsi128_si32(bytes);
        const int vBytes = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
        std::memcpy(u + i, &uBytes, 4);
        std::memcpy(v + i, &vBytes, 4);
    }
#endif
    chromaBlocks(top, bottom, u, v, i, pairs);
}

}  // namespace

void bgrxToI420Bt601(const std::uint8_t* pixels, int stride, std::uint8_t* y, int yStride, std::uint8_t* u, int uStride,
                     std::uint8_t* v, int vStride, int width, int height) {
    // Luma: libyuv's, within 0.74 of the exact value (measured over random colours).
    libyuv::ARGBToI400(pixels, stride, y, yStride, width, height);
    const int pairs = width / 2;
    for (int row = 0; row < height; row += 2) {
        const std::uint8_t* top = pixels + static_cast<std::ptrdiff_t>(row) * stride;
        const bool pair = row + 1 < height;
        // A last odd row stands in for its missing partner.
        const std::uint8_t* bottom = pair ? top + stride : top;
        std::uint8_t* uRow = u + static_cast<std::ptrdiff_t>(row / 2) * uStride;
        std::uint8_t* vRow = v + static_cast<std::ptrdiff_t>(row / 2) * vStride;
        chromaRow(top, bottom, uRow, vRow, pairs);
        if (width % 2 != 0) {
            // The odd right edge: the column's own pixels, each counted twice.
            const std::uint8_t* a = top + static_cast<std::ptrdiff_t>(width - 1) * 4;
            const std::uint8_t* c = bottom + static_cast<std::ptrdiff_t>(width - 1) * 4;
            chroma(2 * (a[2] + c[2]), 2 * (a[1] + c[1]), 2 * (a[0] + c[0]), uRow[pairs], vRow[pairs]);
        }
    }
}

}  // namespace vantorel
