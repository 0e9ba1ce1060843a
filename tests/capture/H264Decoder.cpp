#include "tests/capture/H264Decoder.h"

#include <libyuv/convert_argb.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <stdexcept>

namespace vantorel::test {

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
    return {static_cast<std::uint8_t>(sums[0] / count), static_cast<std::uint8_t>(sums[1] / count),
            static_cast<std::uint8_t>(sums[2] / count)};
}

H264Decoder::H264Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) throw std::runtime_error("no H.264 decoder");
    context_ = avcodec_alloc_context3(codec);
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
    padded.resize(accessUnit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded.data();
    packet_->size = static_cast<int>(accessUnit.size());
    if (avcodec_send_packet(context_, packet_) < 0) throw std::runtime_error("the decoder rejected an access unit");
    const int received = avcodec_receive_frame(context_, frame_);
    if (received == AVERROR(EAGAIN)) return std::nullopt;
    if (received < 0) throw std::runtime_error("decoding failed");
    if (frame_->decode_error_flags) throw std::runtime_error("the picture has decoding errors");

    DecodedPicture picture;
    picture.width = frame_->width;
    picture.height = frame_->height;
    picture.keyFrame = frame_->key_frame != 0;
    picture.bgra.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    libyuv::I420ToARGB(frame_->data[0], frame_->linesize[0], frame_->data[1], frame_->linesize[1], frame_->data[2],
                       frame_->linesize[2], picture.bgra.data(), picture.width * 4, picture.width, picture.height);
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
