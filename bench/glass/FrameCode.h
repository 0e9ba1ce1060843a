// FrameCode: the machine-readable mark the glass-to-glass meter paints on the screen and reads
// back from captured frames. A 16-bit counter is drawn as two rows of 16 square blocks, black
// or white: the top row holds the counter's bits (most significant first), the bottom row
// their complement. A frame caught while the mark changed, or blurred by the encoder, fails
// the complement check or has a grey block and reads as no code.
//
// The helper page's meter (glass.mjs) reads the same layout from the canvas.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vantorel::bench {

struct FrameCode {
    static constexpr int left = 64;  // the mark's top-left corner on the screen
    static constexpr int top = 64;
    static constexpr int block = 32;    // side of one block in pixels
    static constexpr int columns = 16;  // bits per row
    static constexpr int width = block * columns;
    static constexpr int height = block * 2;
    // A block's mean luminance must be clearly black or white to count.
    static constexpr int darkBelow = 64;
    static constexpr int lightAbove = 192;

    // Paints `code` into a BGRX image of `width` x `height` pixels (row stride in bytes).
    static void paint(std::uint16_t code, std::span<std::uint8_t> pixels, int stride);
    // Reads the code from a BGRX picture whose top-left pixel is the screen's (0, 0); nothing
    // when the mark is not there, is mixed or does not pass the complement check.
    static std::optional<std::uint16_t> read(std::span<const std::uint8_t> pixels, int pictureWidth, int pictureHeight,
                                             int stride);
};

}  // namespace vantorel::bench
