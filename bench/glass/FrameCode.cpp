/*
 * Turns a 16-bit counter into black and white blocks and recovers it from a captured picture.
 * Painting starts at its image's own corner, while reading adds the mark's screen offset. Both
 * rely on the same block layout and bit order, so they must change together.
 */
#include "bench/glass/FrameCode.h"

#include <algorithm>

namespace vantorel::bench {

namespace {

// The centre of a block is sampled (8 x 8 pixels): its edges carry the encoder's ringing.
constexpr int sample = 8;

// Column 0 is the highest bit: code 1 is white only in column 15 above, and black only there
// below.
bool bitAt(std::uint16_t code, int row, int column) {
    const bool bit = (code >> (FrameCode::columns - 1 - column)) & 1;
    return row == 0 ? bit : !bit;
}

}  // namespace

void FrameCode::paint(std::uint16_t code, std::span<std::uint8_t> pixels, int stride) {
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = pixels.data() + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t value = bitAt(code, y / block, x / block) ? 255 : 0;
            std::uint8_t* p = line + static_cast<std::size_t>(x) * 4;
            p[0] = p[1] = p[2] = value;
            p[3] = 0;
        }
    }
}

std::optional<std::uint16_t> FrameCode::read(std::span<const std::uint8_t> pixels, int pictureWidth, int pictureHeight,
                                             int stride) {
    if (pictureWidth < left + width || pictureHeight < top + height) return std::nullopt;
    if (pixels.size() < static_cast<std::size_t>(stride) * (top + height)) return std::nullopt;
    std::uint16_t rows[2] = {0, 0};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < columns; ++column) {
            // Column 0 starts at 64 + 12 = 76, so pixels 76 to 83 of its 64 to 95 are averaged.
            const int x0 = left + column * block + (block - sample) / 2;
            const int y0 = top + row * block + (block - sample) / 2;
            int sum = 0;
            for (int y = y0; y < y0 + sample; ++y) {
                const std::uint8_t* p = pixels.data() + static_cast<std::size_t>(y) * stride + x0 * 4;
                // The weights for blue, green and red add up to 256, so white stays 255.
                for (int x = 0; x < sample; ++x, p += 4) sum += (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
            }
            const int mean = sum / (sample * sample);
            // Means of exactly 64 or 192 still count as grey.
            if (mean >= darkBelow && mean <= lightAbove) return std::nullopt;
            rows[row] = static_cast<std::uint16_t>((rows[row] << 1) | (mean > lightAbove ? 1 : 0));
        }
    }
    // The complement is computed as an int; without the cast its high bits would never match.
    if (static_cast<std::uint16_t>(~rows[1]) != rows[0]) return std::nullopt;
    return rows[0];
}

}  // namespace vantorel::bench
