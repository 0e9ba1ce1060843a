/*
 * Decodes H.264 units with libavcodec and turns the pictures into BGRA bytes that tests compare by
 * colour. decode() sends one unit, fetches its picture at once and passes it to toRgb(). The
 * decoder keeps reference pictures between calls, so units must go in stream order, starting with
 * a key frame. Separately, nalTypes() splits a unit at its start codes without decoding it.
 */
#include "tests/capture/H264Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>

namespace vantorel::test {

// Bytes lie in the order B, G, R, A, so the channels are read backwards. For x 2, y 1 in a picture
// 96 wide the offset is (96 + 2) * 4 = 392. The caller must keep the point inside the picture.
Colour DecodedPicture::pixel(int x, int y) const {
    const std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return {p[2], p[1], p[0]};
}

Colour DecodedPicture::average(int x, int y, int radius) const {
    long sums[3] = {0, 0, 0};
    long count = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            Colour c = pixel(x + dx, y + dy);
            sums[0] += c.red;
            sums[1] += c.green;
            sums[2] += c.blue;
            ++count;
        }
    // Division drops the fraction: with radius 4 there are 81 pixels, and a sum of 17819 gives
    // 219, not 220.
    return {static_cast<std::uint8_t>(sums[0] / count), static_cast<std::uint8_t>(sums[1] / count),
            static_cast<std::uint8_t>(sums[2] / count)};
}

namespace {

// Turns a decoded 4:2:0 picture into RGB the way the stream says it was made: the matrix
// (BT.601 or BT.709 coefficients; a stream that says nothing is read as BT.709, as browsers
// do) and the range (limited or full) it signals, in floating point and rounded once, so the
// test's own conversion adds no error of its own.
void toRgb(const AVFrame& frame, DecodedPicture& picture) {
    const bool bt601 = frame.colorspace == AVCOL_SPC_SMPTE170M || frame.colorspace == AVCOL_SPC_BT470BG;
    const double kr = bt601 ? 0.299 : 0.2126;
    const double kb = bt601 ? 0.114 : 0.0722;
    const double kg = 1.0 - kr - kb;
    const bool full = frame.color_range == AVCOL_RANGE_JPEG;
    // Limited range puts black at 16 and white at 235, so luma 235 becomes (235 - 16) / 219 = 1.0
    // and ends as level 255.
    const double yOffset = full ? 0.0 : 16.0;
    const double yScale = full ? 255.0 : 219.0;
    const double cScale = full ? 255.0 : 224.0;
    // Decoded values can fall outside 0 to 1, and clamping before the cast keeps them from
    // wrapping: 1.02 gives 260, then 255.
    auto level = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L)); };
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* luma = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
        // One chroma sample covers a 2 by 2 block, so rows 6 and 7 both read chroma row 3. Rows
        // are stepped by linesize because libavcodec may pad them beyond the width.
        const std::uint8_t* cb = frame.data[1] + static_cast<std::ptrdiff_t>(y / 2) * frame.linesize[1];
        const std::uint8_t* cr = frame.data[2] + static_cast<std::ptrdiff_t>(y / 2) * frame.linesize[2];
        std::uint8_t* out = picture.bgra.data() + static_cast<std::size_t>(y) * picture.width * 4;
        for (int x = 0; x < frame.width; ++x) {
            const double yy = (luma[x] - yOffset) / yScale;
            const double pb = (cb[x / 2] - 128.0) / cScale;
            const double pr = (cr[x / 2] - 128.0) / cScale;
            const double r = yy + 2.0 * (1.0 - kr) * pr;
            const double b = yy + 2.0 * (1.0 - kb) * pb;
            // Luma is kr * r + kg * g + kb * b, so green follows once red and blue are known.
            const double g = (yy - kr * r - kb * b) / kg;
            out[x * 4 + 0] = level(b);
            out[x * 4 + 1] = level(g);
            out[x * 4 + 2] = level(r);
            out[x * 4 + 3] = 255;
        }
    }
}

}  // namespace

H264Decoder::H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) throw std::runtime_error("no H.264 decoder");
    context_ = avcodec_alloc_context3(codec);
    // Frame threading would hold pictures back for later calls, while decode() expects each one at
    // once. This must be set before the codec is opened.
    context_->thread_count = 1;
    if (avcodec_open2(context_, codec, nullptr) < 0) throw std::runtime_error("cannot open the H.264 decoder");
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
}

H264Decoder::~H264Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

std::optional<DecodedPicture> H264Decoder::decode(std::span<const std::uint8_t> accessUnit) {
    std::vector<std::uint8_t> padded(accessUnit.begin(), accessUnit.end());
    // libavcodec may read past the end of its input, so it needs this zeroed tail. The packet size
    // below leaves the tail out.
    padded.resize(accessUnit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded.data();
    packet_->size = static_cast<int>(accessUnit.size());
    if (avcodec_send_packet(context_, packet_) < 0) throw std::runtime_error("the decoder rejected an access unit");
    const int received = avcodec_receive_frame(context_, frame_);
    // EAGAIN means that the decoder wants more input before it can give a picture, which is not an
    // error.
    if (received == AVERROR(EAGAIN)) return std::nullopt;
    if (received < 0) throw std::runtime_error("decoding failed");
    // libavcodec can conceal damage and still return a picture, so without this check a patched-up
    // picture could pass a colour test.
    if (frame_->decode_error_flags) throw std::runtime_error("the picture has decoding errors");

    DecodedPicture picture;
    picture.width = frame_->width;
    picture.height = frame_->height;
    picture.keyFrame = frame_->key_frame != 0;
    picture.bgra.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    toRgb(*frame_, picture);
    // The pixels have been copied by now, so the reference to the decoder's buffer can go.
    av_frame_unref(frame_);
    return picture;
}

bool near(Colour a, Colour b, int tolerance) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

std::string describe(Colour c) {
    return "rgb(" + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " + std::to_string(c.blue) + ")";
}

// The type is the low five bits of the byte after a start code. For 00 00 00 01 67 42 00 00 00 01
// 68 CE the search finds 00 00 01 at index 7, steps back to the zero at 6 and returns {7, 8}. A
// unit shorter than five bytes gives nothing.
std::optional<std::vector<int>> nalTypes(std::span<const std::uint8_t> unit) {
    std::vector<int> types;
    std::size_t i = 0;
    const std::size_t n = unit.size();
    if (n < 5 || unit[0] != 0 || unit[1] != 0 || unit[2] != 0 || unit[3] != 1) return std::nullopt;
    while (i + 4 < n) {
        // At a 4-byte start code.
        types.push_back(unit[i + 4] & 0x1f);
        std::size_t j = i + 4;
        std::size_t next = n;
        for (; j + 2 < n; ++j) {
            if (unit[j] == 0 && unit[j + 1] == 0 && unit[j + 2] == 1) {
                // A 3-byte start code (not preceded by a zero) is not allowed here.
                if (unit[j - 1] != 0 || j < i + 5) return std::nullopt;
                next = j - 1;
                break;
            }
        }
        if (next == n) break;
        i = next;
    }
    return types;
}

}  // namespace vantorel::test
