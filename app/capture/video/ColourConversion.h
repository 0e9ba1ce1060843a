// Screen pixels to the encoder's I420 planes in the colour space the stream names in its VUI:
// BT.601 coefficients in limited range (luma 16-235, chroma 16-240).
#pragma once

#include <cstdint>

namespace vantorel {

// `pixels`: width x height BGRX (blue, green, red, an unused byte), `stride` bytes a row.
// Luma per pixel by libyuv (within 0.74 of the exact value); chroma per 2x2 block from the mean
// of its pixels (at an odd right or bottom edge, of the pixels there), computed in 16.16 fixed
// point and rounded once. libyuv's ARGBToI420 truncates chroma at 7 bits: pure blue got Cb 239
// instead of 240, which browsers drew as (0,0,251). The chroma goes four blocks at a time with
// SSE2 (the same integer arithmetic, so the same bytes): 0.57-0.64 ms a 1920x1080 frame in all,
// against 1.13-1.15 ms one block at a time (median, bench_capture on two shared cores).
void bgrxToI420Bt601(const std::uint8_t* pixels, int stride, std::uint8_t* y, int yStride, std::uint8_t* u, int uStride,
                     std::uint8_t* v, int vStride, int width, int height);

}  // namespace vantorel
