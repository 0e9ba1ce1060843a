// Makes synthetic screen frames for tests and benchmarks: solid colours and a moving pattern,
// in pooled frames exactly like a real stream's. Use from one thread.
#pragma once

#include "app/capture/screen/FramePool.h"

#include <cstdint>

namespace vantorel {

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Colour&) const = default;
};

class FrameGenerator {
public:
    // `poolSize` frames of width x height; frames held elsewhere are not reused.
    FrameGenerator(int width, int height, int poolSize = 4);

    // A frame filled with one colour; empty when every pooled frame is still held.
    FramePtr solid(Colour colour);
    // A frame with detail that changes with `step` (moving gradients and stripes), which makes
    // the encoder work as on a busy screen.
    FramePtr pattern(int step);
    // Pixel helpers for tests.
    static Colour pixel(const FrameBuffer& frame, int x, int y);
    static void fillRect(FrameBuffer& frame, int x, int y, int width, int height, Colour colour);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    FramePool pool_;
};

}  // namespace vantorel
