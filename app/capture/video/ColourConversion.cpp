#include "app/capture/video/ColourConversion.h"

#include <libyuv/convert_from_argb.h>

#include <cstddef>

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

// Chroma of the whole 2x2 blocks of two rows: `pairs` blocks.
void chromaRow(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, std::uint8_t* __restrict u,
               std::uint8_t* __restrict v, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        const std::uint8_t* a = top + static_cast<std::ptrdiff_t>(i) * 8;
        const std::uint8_t* c = bottom + static_cast<std::ptrdiff_t>(i) * 8;
        const int red = a[2] + a[6] + c[2] + c[6];
        const int green = a[1] + a[5] + c[1] + c[5];
        const int blue = a[0] + a[4] + c[0] + c[4];
        u[i] = static_cast<std::uint8_t>((uR * red + uG * green + uB * blue + chromaOffset) >> 18);
        v[i] = static_cast<std::uint8_t>((vR * red + vG * green + vB * blue + chromaOffset) >> 18);
    }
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
