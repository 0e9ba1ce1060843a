// Test helper: decodes H.264 Annex B access units with libavcodec, one picture per unit, and
// reads the pictures back as RGB with the colour matrix and range the stream signals.
#pragma once

#include "app/capture/screen/FrameGenerator.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace vantorel::test {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;  // width * 4 per row
    bool keyFrame = false;
    Colour pixel(int x, int y) const;
    // The average colour of a square of side 2 * radius + 1 around (x, y).
    Colour average(int x, int y, int radius) const;
};

class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Decodes one access unit. Returns the picture it produced at once (no reordering delay),
    // or nothing; throws std::runtime_error when the decoder rejects the data.
    std::optional<DecodedPicture> decode(std::span<const std::uint8_t> accessUnit);

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// Within `tolerance` in each channel.
bool near(Colour a, Colour b, int tolerance = 12);
std::string describe(Colour c);

// NAL unit types of an Annex B unit, in order; nothing when a start code is not 4 bytes long.
std::optional<std::vector<int>> nalTypes(std::span<const std::uint8_t> accessUnit);

}  // namespace vantorel::test
