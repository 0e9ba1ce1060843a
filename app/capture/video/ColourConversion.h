// Screen pixels to the encoder's I420 planes in the colour space the stream names in its VUI:
// BT.601 coefficients in limited range (luma 16-235, chroma 16-240).
#pragma once

#include <cstdint>

namespace vantorel {

// `pixels`: width x height BGRX (blue, green, red, an unused byte), `stride` bytes a row.
// Luma per pixel by libyuv (within 0.74 of the exact value); chroma per 2x2 block from the mean
// of its pixels (at an odd right or bottom edge, of the pixels there), computed in 16.16 fixed
// point and rounded once. libyuv's ARGBToI420 truncates chroma at 7 bits: pure blue got Cb 239
// instead of 240, which browsers drew as (0,0,251). Costs about 1.8 ms a 1920x1080 frame
// against libyuv's 0.35 ms (median, this 2-core machine under load).
void bgrxToI420Bt601(const std::uint8_t* pixels, int stride, std::uint8_t* y, int yStride, std::uint8_t* u, int uStride,
                     std::uint8_t* v, int vStride, int width, int height);

}  // namespace vantorel
