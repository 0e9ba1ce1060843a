/*
 * Draws test images into frames borrowed from its own pool. When no frame is free, the empty
 * pointer is passed on and nothing is drawn.
 */
#include "app/capture/screen/FrameGenerator.h"

#include <algorithm>

namespace vantorel {

FrameGenerator::FrameGenerator(int width, int height, int poolSize) : width_(width), height_(height) {
    FramePool::fillWithHeapFrames(pool_, poolSize, width, height);
}

void FrameGenerator::fillRect(FrameBuffer& frame, int x, int y, int width, int height, Colour colour) {
    // Clips to the frame: x = -5 with width 20 gives right = 15, so columns 0 to 14 are painted.
    const int right = std::min(x + width, frame.width());
    const int bottom = std::min(y + height, frame.height());
    for (int row = std::max(y, 0); row < bottom; ++row) {
        std::uint8_t* p = frame.data() + static_cast<std::size_t>(row) * frame.stride();
        for (int column = std::max(x, 0); column < right; ++column) {
            std::uint8_t* px = p + static_cast<std::size_t>(column) * 4;
            px[0] = colour.blue;
            px[1] = colour.green;
            px[2] = colour.red;
            px[3] = 0;
        }
    }
}

Colour FrameGenerator::pixel(const FrameBuffer& frame, int x, int y) {
    // There is no bounds check: x and y must lie inside the frame. The bytes are stored blue
    // first, hence the reversed order in the result.
    const std::uint8_t* px =
        frame.data() + static_cast<std::size_t>(y) * frame.stride() + static_cast<std::size_t>(x) * 4;
    return {px[2], px[1], px[0]};
}

FramePtr FrameGenerator::solid(Colour colour) {
    FramePtr frame = pool_.acquire();
    if (frame) fillRect(*frame, 0, 0, width_, height_, colour);
    return frame;
}

FramePtr FrameGenerator::pattern(int step) {
    FramePtr frame = pool_.acquire();
    if (!frame) return frame;
    for (int y = 0; y < height_; ++y) {
        std::uint8_t* row = frame->data() + static_cast<std::size_t>(y) * frame->stride();
        for (int x = 0; x < width_; ++x) {
            std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
            // Each step shifts u by 7 and v by 3, so the blue and green detail moves 7 pixels left
            // and 3 up.
            const int u = x + step * 7;
            const int v = y + step * 3;
            px[0] = static_cast<std::uint8_t>((u * 5) ^ (v * 3));
            // Makes a checkerboard of 8 × 8 blocks: u = 8, v = 0 gives 220, while u = 8, v = 8
            // gives 30.
            px[1] = static_cast<std::uint8_t>(((u / 8 + v / 8) & 1) ? 220 : 30);
            // The cast keeps the low 8 bits: at step 0, u = 20 and v = 30 give 600, stored as 88.
            px[2] = static_cast<std::uint8_t>(u * v + step * 11);
            px[3] = 0;
        }
    }
    return frame;
}

}  // namespace vantorel
