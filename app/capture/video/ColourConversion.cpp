#include "app/capture/video/ColourConversion.h"

#include <cstddef>

namespace vantorel {
namespace {

constexpr int fixed(double v) {
    return static_cast<int>(v * 65536.0 + (v < 0 ? -0.5 : 0.5));
}

// BT.601: luma weights of red and blue; limited range scales luma to 219 and chroma to 224
// levels of 255.
constexpr double kr = 0.299;
constexpr double kb = 0.114;
constexpr double kg = 1.0 - kr - kb;
constexpr double lumaScale = 219.0 / 255.0;
constexpr double chromaScale = 224.0 / 255.0;

constexpr int yR = fixed(kr * lumaScale);
constexpr int yG = fixed(kg * lumaScale);
constexpr int yB = fixed(kb * lumaScale);
constexpr int uR = fixed(-kr / (2 * (1 - kb)) * chromaScale);
constexpr int uG = fixed(-kg / (2 * (1 - kb)) * chromaScale);
constexpr int uB = fixed(0.5 * chromaScale);
constexpr int vR = fixed(0.5 * chromaScale);
constexpr int vG = fixed(-kg / (2 * (1 - kr)) * chromaScale);
constexpr int vB = fixed(-kb / (2 * (1 - kr)) * chromaScale);

// 16 and 128 with the rounding half, in the 16.16 (luma) and the 4 x 16.16 (chroma: sums of
// four pixels) scales. The offsets keep every sum positive, so the shift rounds.
constexpr int lumaOffset = (16 << 16) + (1 << 15);
constexpr int chromaOffset = (128 << 18) + (1 << 17);

inline std::uint8_t luma(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((yR * p[2] + yG * p[1] + yB * p[0] + lumaOffset) >> 16);
}

}  // namespace

void bgrxToI420Bt601(const std::uint8_t* pixels, int stride, std::uint8_t* y, int yStride, std::uint8_t* u,
                     int uStride, std::uint8_t* v, int vStride, int width, int height) {
    for (int row = 0; row < height; row += 2) {
        const std::uint8_t* top = pixels + static_cast<std::ptrdiff_t>(row) * stride;
        const bool pair = row + 1 < height;
        // A last odd row stands in for its missing partner.
        const std::uint8_t* bottom = pair ? top + stride : top;
        std::uint8_t* yTop = y + static_cast<std::ptrdiff_t>(row) * yStride;
        std::uint8_t* yBottom = yTop + yStride;
        std::uint8_t* uRow = u + static_cast<std::ptrdiff_t>(row / 2) * uStride;
        std::uint8_t* vRow = v + static_cast<std::ptrdiff_t>(row / 2) * vStride;
        for (int column = 0; column < width; column += 2) {
            const std::uint8_t* a = top + static_cast<std::ptrdiff_t>(column) * 4;
            const std::uint8_t* c = bottom + static_cast<std::ptrdiff_t>(column) * 4;
            const bool wide = column + 1 < width;
            const std::uint8_t* b = wide ? a + 4 : a;
            const std::uint8_t* d = wide ? c + 4 : c;
            yTop[column] = luma(a);
            if (wide) yTop[column + 1] = luma(b);
            if (pair) {
                yBottom[column] = luma(c);
                if (wide) yBottom[column + 1] = luma(d);
            }
            const int red = a[2] + b[2] + c[2] + d[2];
            const int green = a[1] + b[1] + c[1] + d[1];
            const int blue = a[0] + b[0] + c[0] + d[0];
            uRow[column / 2] = static_cast<std::uint8_t>((uR * red + uG * green + uB * blue + chromaOffset) >> 18);
            vRow[column / 2] = static_cast<std::uint8_t>((vR * red + vG * green + vB * blue + chromaOffset) >> 18);
        }
    }
}

}  // namespace vantorel
