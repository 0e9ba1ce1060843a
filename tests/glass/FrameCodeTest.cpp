/*
 * Tests that a 16-bit code painted as a block mark into a picture is read back, or refused when
 * the mark is damaged. Each test builds a grey picture, paints a code at the mark's fixed place,
 * may alter the pixels there, and then reads. The geometry comes from the constants of FrameCode,
 * so the alterations follow the mark if its place or size changes. Damage that keeps each block's
 * level recognisable must still give the exact code, while mixed or missing marks must give no
 * value rather than a wrong one.
 */
#include "bench/glass/FrameCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::bench {
namespace {

// A screen-sized BGRX picture in mid grey with the mark painted at its place.
struct Picture {
    static constexpr int width = 640, height = 200, stride = width * 4;
    // 2560 bytes a row times 200 rows, 512000 bytes in all, so every pixel outside the mark stays
    // at level 128.
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(static_cast<std::size_t>(stride) * height, 128);

    // The mark is painted into a tight buffer of its own and copied in row by row, because its
    // stride (the mark's width times 4) differs from the picture's 2560.
    void paint(std::uint16_t code) {
        std::vector<std::uint8_t> mark(static_cast<std::size_t>(FrameCode::width) * 4 * FrameCode::height);
        FrameCode::paint(code, mark, FrameCode::width * 4);
        for (int y = 0; y < FrameCode::height; ++y)
            std::copy_n(
                mark.begin() + static_cast<std::ptrdiff_t>(y) * FrameCode::width * 4, FrameCode::width * 4,
                pixels.begin() + static_cast<std::ptrdiff_t>(FrameCode::top + y) * stride + FrameCode::left * 4);
    }
    std::uint8_t* at(int x, int y) { return pixels.data() + static_cast<std::size_t>(y) * stride + x * 4; }
    // Applies `f` to every colour byte of the mark's rows from `fromRow` (0 or 1) on.
    void change(int fromRow, const std::function<std::uint8_t(std::uint8_t, int x, int y)>& f) {
        // With `fromRow` 1 the change starts one block down and leaves the upper row of blocks as
        // painted. The fourth byte of each pixel is not touched.
        for (int y = FrameCode::top + fromRow * FrameCode::block; y < FrameCode::top + FrameCode::height; ++y)
            for (int x = FrameCode::left; x < FrameCode::left + FrameCode::width; ++x)
                for (int k = 0; k < 3; ++k) at(x, y)[k] = f(at(x, y)[k], x, y);
    }
    std::optional<std::uint16_t> read() const { return FrameCode::read(pixels, width, height, stride); }
};

TEST(FrameCodeTest, ReadsBackWhatWasPainted) {
    for (std::uint16_t code : {0x0000, 0x0001, 0x8000, 0x5555, 0xaaaa, 0xffff, 1234}) {
        Picture picture;
        picture.paint(code);
        EXPECT_EQ(picture.read(), std::optional<std::uint16_t>(code)) << code;
    }
}

// What an encoder, a colour conversion or a change caught half-way does to the mark.
TEST(FrameCodeTest, ReadsThroughEncoderNoiseAndRefusesMixedOrGreyMarks) {
    struct Case {
        std::string name;
        std::function<void(Picture&)> change;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"limited range (16..235)",
         [](Picture& p) {
             // Only 0 becomes 16 and any other level becomes 235, so this has to run on a freshly
             // painted mark.
             p.change(0, [](std::uint8_t v, int, int) { return static_cast<std::uint8_t>(v ? 235 : 16); });
         },
         true},
        {"noise of +-40 levels",
         [](Picture& p) {
             p.change(0, [](std::uint8_t v, int x, int y) {
                 // The noise depends on the position alone, so each run sees the same picture. The
                 // remainder is 0 to 80, which gives -40 to 40.
                 const int noise = static_cast<int>((x * 7919 + y * 104729) % 81) - 40;
                 // Without the clamp, 0 - 40 would wrap to 216 in the cast and turn a dark pixel
                 // bright.
                 return static_cast<std::uint8_t>(std::clamp(v + noise, 0, 255));
             });
         },
         true},
        {"ringing on the blocks' edges",
         [](Picture& p) {
             p.change(0, [](std::uint8_t v, int x, int y) {
                 const bool edge =
                     (x - FrameCode::left) % FrameCode::block < 4 || (y - FrameCode::top) % FrameCode::block < 4;
                 return edge ? static_cast<std::uint8_t>(128) : v;
             });
         },
         true},
        {"bottom row of the next code",
         [](Picture& p) {
             // 0x1235 differs from 0x1234 in the lowest bit only, the smallest disagreement two
             // codes can have.
             Picture next;
             next.paint(0x1235);
             for (int y = FrameCode::top + FrameCode::block; y < FrameCode::top + FrameCode::height; ++y)
                 std::copy_n(next.at(FrameCode::left, y), FrameCode::width * 4, p.at(FrameCode::left, y));
         },
         false},
        {"one block grey",
         [](Picture& p) {
             for (int y = FrameCode::top; y < FrameCode::top + FrameCode::block; ++y)
                 for (int x = FrameCode::left; x < FrameCode::left + FrameCode::block; ++x)
                     for (int k = 0; k < 3; ++k) p.at(x, y)[k] = 128;
         },
         false},
        {"no mark", [](Picture& p) { p.change(0, [](std::uint8_t, int, int) { return std::uint8_t{0}; }); }, false},
    };
    for (const Case& c : cases) {
        Picture picture;
        picture.paint(0x1234);
        c.change(picture);
        EXPECT_EQ(picture.read(), c.readable ? std::optional<std::uint16_t>(0x1234) : std::nullopt) << c.name;
    }
}

TEST(FrameCodeTest, APictureSmallerThanTheMarkHasNoCode) {
    Picture picture;
    picture.paint(7);
    EXPECT_EQ(FrameCode::read(picture.pixels, FrameCode::left + FrameCode::width - 1, Picture::height, Picture::stride),
              std::nullopt);
    // The sizes claim a full picture but the span holds 100 bytes, less than one row, so the read
    // has to check the span's length before it touches a pixel.
    EXPECT_EQ(FrameCode::read({picture.pixels.data(), 100}, Picture::width, Picture::height, Picture::stride),
              std::nullopt);
}

}  // namespace
}  // namespace vantorel::bench
