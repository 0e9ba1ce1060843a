#include "app/capture/CaptureError.h"
#include "app/capture/screen/FrameGenerator.h"
#include "app/capture/video/ColourConversion.h"
#include "app/capture/video/ScreenVideo.h"
#include "core/wire/AccessUnit.h"
#include "tests/capture/H264Decoder.h"
#include "tests/capture/SequenceParameterSet.h"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantorel {
namespace {

using test::H264Decoder;

constexpr double tick = 1.0 / 30;
constexpr Colour red{220, 30, 30};
constexpr Colour green{30, 200, 60};

std::span<const std::uint8_t> firstNal(const Bytes& unit) {
    // After the 4-byte start code up to the next start code.
    std::size_t end = 4;
    while (end + 3 < unit.size() && !(unit[end] == 0 && unit[end + 1] == 0 && unit[end + 2] == 0 && unit[end + 3] == 1))
        ++end;
    return std::span<const std::uint8_t>(unit).subspan(4, end - 4);
}

void expectKeyFrame(const Bytes& unit) {
    auto types = test::nalTypes(unit);
    ASSERT_TRUE(types) << "start codes are not all 4 bytes long";
    ASSERT_GE(types->size(), 3u);
    EXPECT_EQ((*types)[0], 7);
    EXPECT_EQ((*types)[1], 8);
    EXPECT_NE(std::find(types->begin(), types->end(), 5), types->end()) << "no IDR slice";
    EXPECT_EQ(wire::isKeyframe(unit), std::optional<bool>(true));
}

TEST(ScreenVideo, FirstFrameIsAnIdrWithParameterSetsAndNoReordering) {
    FrameGenerator generator(320, 240);
    ScreenVideo video;
    EXPECT_FALSE(video.frame(10.0)) << "no image yet";
    video.setImage(generator.solid(red));
    auto unit = video.frame(10.0);
    ASSERT_TRUE(unit);
    expectKeyFrame(*unit);
    EXPECT_EQ(video.lastKey(), 10.0);
    EXPECT_FALSE(video.changed());

    auto sps = test::parseSequenceParameterSet(firstNal(*unit));
    ASSERT_TRUE(sps);
    EXPECT_EQ(sps->profileIdc, 66) << "baseline";
    EXPECT_EQ(sps->width, 320);
    EXPECT_EQ(sps->height, 240);
    EXPECT_TRUE(sps->vuiPresent);
    EXPECT_TRUE(sps->bitstreamRestriction);
    EXPECT_EQ(sps->maxNumReorderFrames, 0);
    // How the pictures were made, so that decoders convert them back alike: BT.709 primaries,
    // the sRGB transfer, BT.601 coefficients, limited range.
    EXPECT_EQ(sps->colourPrimaries, 1);
    EXPECT_EQ(sps->transferCharacteristics, 13);
    EXPECT_EQ(sps->matrixCoefficients, 6);
    EXPECT_EQ(sps->fullRange, 0);

    H264Decoder decoder;
    auto picture = decoder.decode(*unit);
    ASSERT_TRUE(picture) << "the first unit must come out without delay";
    EXPECT_TRUE(test::near(picture->average(160, 120, 4), red)) << test::describe(picture->average(160, 120, 4));
}

// Colours the helper must see as the host does: primaries, a grey ramp across the whole range
// (limited range's edges included), a brand-like orange, and colours of the other tests.
const std::vector<Colour> colourTable = {
    {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {0, 0, 0},     {16, 16, 16},   {64, 64, 64},  {128, 128, 128},
    {192, 192, 192}, {235, 235, 235}, {255, 255, 255}, {255, 102, 0}, {30, 120, 200}, {200, 40, 40}, red,
    green,
};

// Decoded as a decoder reads the stream (with the matrix and range it signals), every colour
// arrives within 3 levels per channel: in a key frame, and as a change of the whole screen in
// a running stream (delta frames after another colour).
TEST(ScreenVideo, ColoursArriveWithinThreeLevels) {
    FrameGenerator generator(160, 96);
    ScreenVideo running;
    H264Decoder runningDecoder;
    double t = 100.0;
    int worst = 0;
    for (const Colour& colour : colourTable) {
        SCOPED_TRACE(test::describe(colour));
        ScreenVideo fresh;
        fresh.setImage(generator.solid(colour));
        auto unit = fresh.frame(1.0);
        ASSERT_TRUE(unit);
        H264Decoder decoder;
        auto key = decoder.decode(*unit);
        ASSERT_TRUE(key);
        const Colour fromKey = key->average(80, 48, 2);
        EXPECT_TRUE(test::near(fromKey, colour, 3)) << "key frame: " << test::describe(fromKey);

        // Changed and then left alone: what shows once the encoder has caught up.
        std::optional<test::DecodedPicture> last;
        running.setImage(generator.solid(colour));
        for (int i = 0; i < 4; ++i, t += tick) {
            if (i > 0) running.setImage(generator.solid(colour));
            auto delta = running.frame(t);
            ASSERT_TRUE(delta);
            last = runningDecoder.decode(*delta);
            ASSERT_TRUE(last);
        }
        const Colour fromStream = last->average(80, 48, 2);
        EXPECT_TRUE(test::near(fromStream, colour, 3)) << "running stream: " << test::describe(fromStream);
        for (const Colour c : {fromKey, fromStream})
            worst = std::max({worst, std::abs(c.red - colour.red), std::abs(c.green - colour.green),
                              std::abs(c.blue - colour.blue)});
    }
    std::printf("largest difference in a channel over %zu colours: %d\n", colourTable.size(), worst);
}

// BT.601 limited-range values: white and black at the range's ends, luma within a level of the
// exact value, chroma rounded exactly (the primaries' at 240, not a level short). A 3 x 1 picture has an odd right edge
// and an odd bottom row: its last chroma sample is the edge pixel's own, not mixed with anything outside the picture.
TEST(ColourConversion, RoundsOnceAndTakesOddEdgesFromThePixelsThere) {
    struct Case {
        Colour pixel;
        int y, u, v;
    };
    const std::vector<Case> cases = {
        {{255, 255, 255}, 235, 128, 128}, {{0, 0, 0}, 16, 128, 128},  {{0, 0, 255}, 41, 240, 110},
        {{255, 0, 0}, 81, 90, 240},       {{0, 255, 0}, 145, 54, 34}, {{128, 128, 128}, 126, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::describe(c.pixel));
        // Two by two of one colour, and the same colour as the edge of a 3 x 1 picture whose
        // first two pixels are black.
        const std::uint8_t bgrx[4] = {c.pixel.blue, c.pixel.green, c.pixel.red, 0};
        std::vector<std::uint8_t> square(2 * 2 * 4);
        for (int i = 0; i < 4; ++i) std::copy(bgrx, bgrx + 4, square.begin() + i * 4);
        std::uint8_t y[4], u[1], v[1];
        bgrxToI420Bt601(square.data(), 8, y, 2, u, 1, v, 1, 2, 2);
        for (std::uint8_t level : y) EXPECT_NEAR(level, c.y, 1);
        EXPECT_TRUE(y[0] == y[1] && y[1] == y[2] && y[2] == y[3]);
        EXPECT_EQ(u[0], c.u);
        EXPECT_EQ(v[0], c.v);

        std::vector<std::uint8_t> row(3 * 4, 0);
        std::copy(bgrx, bgrx + 4, row.begin() + 8);
        std::uint8_t rowY[3], rowU[2], rowV[2];
        bgrxToI420Bt601(row.data(), 12, rowY, 3, rowU, 2, rowV, 2, 3, 1);
        EXPECT_EQ(rowY[0], 16);
        EXPECT_NEAR(rowY[2], c.y, 1);
        EXPECT_EQ(rowU[1], c.u);
        EXPECT_EQ(rowV[1], c.v);
    }
}

// Whole rows are converted several blocks at a time; a 2 x 2 picture has one block and takes
// the one-at-a-time path. Every block of random pictures (widths around the four-block step,
// an odd one among them) must come out the same both ways.
TEST(ColourConversion, WholeRowsGiveTheSameChromaAsSingleBlocks) {
    std::mt19937 random(11);
    for (int width : {8, 9, 14, 66, 1920}) {
        SCOPED_TRACE(width);
        const int height = 4, stride = width * 4 + 12;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
        for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
        const int chromaWidth = (width + 1) / 2;
        std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * height), u(chromaWidth * 2), v(chromaWidth * 2);
        bgrxToI420Bt601(pixels.data(), stride, y.data(), width, u.data(), chromaWidth, v.data(), chromaWidth, width,
                        height);
        for (int row = 0; row < height; row += 2) {
            for (int block = 0; block < width / 2; ++block) {
                std::uint8_t square[16], squareY[4], squareU, squareV;
                for (int r = 0; r < 2; ++r)
                    std::copy_n(pixels.begin() + (row + r) * stride + block * 8, 8, square + r * 8);
                bgrxToI420Bt601(square, 8, squareY, 2, &squareU, 1, &squareV, 1, 2, 2);
                ASSERT_EQ(u[row / 2 * chromaWidth + block], squareU) << "row " << row << " block " << block;
                ASSERT_EQ(v[row / 2 * chromaWidth + block], squareV) << "row " << row << " block " << block;
            }
        }
    }
}

// An unchanging screen: a key frame each time 0.8 s have passed since the last one, and between
// them the same picture encoded again as a delta once per refinement interval (none when 0),
// the first one two frame intervals after the new picture at the earliest.
TEST(ScreenVideo, UnchangingScreenGivesKeyFramesPerIntervalAndRefinementsBetween) {
    struct Case {
        double refineInterval;
        double deltaGap;  // between two deltas, or a delta and the key frame before it
    };
    // The app's own setting encodes only the key frames.
    for (const Case& c : {Case{ScreenVideo::Settings{}.refineInterval, 0}, Case{0.1, 0.1}, Case{tick, tick}}) {
        SCOPED_TRACE(c.refineInterval);
        FrameGenerator generator(128, 96);
        ScreenVideo::Settings settings;
        settings.refineInterval = c.refineInterval;
        ScreenVideo video(settings);
        video.setImage(generator.solid(green));
        std::vector<double> keys, deltas;
        double last = 0;
        H264Decoder decoder;
        const double start = 1000.0;
        for (int i = 0; i < 30 * 4; ++i) {
            const double t = start + i * tick;
            auto unit = video.frame(t);
            if (!unit) continue;
            auto picture = decoder.decode(*unit);
            ASSERT_TRUE(picture);
            EXPECT_TRUE(test::near(picture->average(64, 48, 4), green));
            if (wire::isKeyframe(*unit) == std::optional<bool>(true)) {
                expectKeyFrame(*unit);
                EXPECT_FALSE(video.refined());
                keys.push_back(t);
            } else {
                EXPECT_TRUE(video.refined());
                if (deltas.empty()) {
                    EXPECT_NEAR(t - start, std::max(c.deltaGap, 2 * tick), 1e-6);
                } else {
                    EXPECT_NEAR(t - last, c.deltaGap, 1e-6);
                }
                deltas.push_back(t);
            }
            last = t;
        }
        // 4 s of ticks: the first frame, then one each time 0.8 s have passed since the last.
        ASSERT_EQ(keys.size(), 5u);
        for (std::size_t i = 1; i < keys.size(); ++i) {
            const double gap = keys[i] - keys[i - 1];
            EXPECT_GE(gap, 0.8 - 1e-9);
            EXPECT_LT(gap, 0.8 + tick + 1e-9);
        }
        if (c.refineInterval == 0) {
            EXPECT_TRUE(deltas.empty());
        } else {
            EXPECT_GE(deltas.size(), static_cast<std::size_t>(4.0 / c.deltaGap) - 6);
        }
    }
}

// A photo-like picture: smooth colour waves under fine grain, which costs a key frame many bits.
FramePtr detailedPicture(FrameGenerator& generator) {
    FramePtr frame = generator.solid({});
    for (int y = 0; y < frame->height(); ++y) {
        std::uint8_t* row = frame->data() + static_cast<std::size_t>(y) * frame->stride();
        for (int x = 0; x < frame->width(); ++x) {
            const int grain = static_cast<int>((x * 2654435761u ^ y * 40503u) >> 27) - 16;
            const int waves[3] = {static_cast<int>(100 * std::sin(x * 0.011)),
                                  static_cast<int>(100 * std::sin(y * 0.013)),
                                  static_cast<int>(90 * std::sin((x + y) * 0.007))};
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(128 + grain + waves[c], 0, 255));
        }
    }
    return frame;
}

// PSNR over R, G and B of a decoded picture against the frame it was made from.
double psnr(const test::DecodedPicture& picture, const FrameBuffer& frame) {
    double squares = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(picture.bgra[(static_cast<std::size_t>(y) * picture.width + x) * 4 + c]) -
                                 frame.data()[static_cast<std::size_t>(y) * frame.stride() + x * 4 + c];
                squares += d * d;
            }
    return 10 * std::log10(255.0 * 255.0 / (squares / (3.0 * frame.width() * frame.height())));
}

// A still 1080p picture the first key frame cannot afford to show well: the refinements make it
// better, the key frame that refreshes it keeps about what they reached, and the refreshes do
// not get worse one after another (with key frames alone they shrank from 105 to 34 kB).
TEST(ScreenVideo, StillScreenGetsBetterAndItsRefreshesKeepThePicture) {
    FrameGenerator generator(1920, 1080, 2);
    ScreenVideo::Settings settings;
    settings.refineInterval = 0.1;
    ScreenVideo video(settings);
    FramePtr picture = detailedPicture(generator);
    video.setImage(picture);
    H264Decoder decoder;
    std::vector<double> keys;
    std::optional<test::DecodedPicture> previous;
    for (int i = 0; i < 30 * 3; ++i) {
        auto unit = video.frame(700.0 + i * tick);
        if (!unit) continue;
        auto decoded = decoder.decode(*unit);
        ASSERT_TRUE(decoded);
        if (!video.refined()) {
            const double quality = psnr(*decoded, *picture);
            const double refined = previous ? psnr(*previous, *picture) : 0;
            std::printf("key frame at tick %d: %zu bytes, %.2f dB (refined to %.2f dB before it)\n", i, unit->size(),
                        quality, refined);
            if (previous) {
                EXPECT_GE(quality, refined - 1.0) << "tick " << i;
            }
            keys.push_back(quality);
        }
        previous = std::move(decoded);
    }
    ASSERT_GE(keys.size(), 3u);
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_GE(keys[i], keys[i - 1] - 0.5) << "refresh " << i;
    EXPECT_GT(keys.back(), keys.front() + 5.0);
}

// A still picture of random pixels, the worst a key frame can get: the refinements do not lead
// the rate control to key frames that outgrow the first one (refining at every tick, they grew
// from 930 kB to 1.8 MB, near the 2 MiB a unit may have), nor far above the average bit rate
// (the first key frame alone is an eighth of this run's bits).
TEST(ScreenVideo, StillNoiseStaysWithinTheBitRateAndTheFirstKeyFramesSize) {
    FrameGenerator generator(1920, 1080, 2);
    FramePtr picture = generator.solid({});
    std::mt19937 random(3);
    for (int y = 0; y < picture->height(); ++y)
        for (int x = 0; x < picture->width() * 4; ++x)
            picture->data()[static_cast<std::size_t>(y) * picture->stride() + x] = static_cast<std::uint8_t>(random());
    ScreenVideo::Settings settings;
    settings.refineInterval = 0.1;
    ScreenVideo video(settings);
    video.setImage(picture);
    std::size_t bytes = 0, firstKey = 0, largestKey = 0;
    const double seconds = 8;
    for (int i = 0; i < 30 * seconds; ++i) {
        auto unit = video.frame(900.0 + i * tick);
        if (!unit) continue;
        bytes += unit->size();
        if (video.refined()) continue;
        if (firstKey == 0) firstKey = unit->size();
        largestKey = std::max(largestKey, unit->size());
    }
    std::printf("first key frame %zu bytes, largest %zu, %.0f kB/s\n", firstKey, largestKey, bytes / seconds / 1000);
    EXPECT_LE(largestKey, firstKey + firstKey / 20);
    EXPECT_LE(bytes * 8.0, 1.25 * ScreenVideo::averageBitRate * seconds);
}

TEST(ScreenVideo, ChangingScreenIsEncodedEveryTickWithForcedKeyFrames) {
    FrameGenerator generator(160, 120);
    ScreenVideo video;
    H264Decoder decoder;
    std::vector<int> keys;
    const int ticks = 60;
    for (int i = 0; i < ticks; ++i) {
        // One frame comes a little after its tick: the quiet tick does not refine the picture
        // before it, so that the late frame finds the encoder free.
        const bool late = i == 40;
        if (late) {
            EXPECT_FALSE(video.frame(50.0 + i * tick));
        }
        video.setImage(generator.pattern(i));
        auto unit = video.frame(50.0 + (late ? i + 0.2 : i) * tick);
        ASSERT_TRUE(unit) << "tick " << i;
        auto key = wire::isKeyframe(*unit);
        ASSERT_TRUE(key.has_value());
        if (*key) {
            keys.push_back(i);
            expectKeyFrame(*unit);
        } else {
            EXPECT_EQ(test::nalTypes(*unit)->front(), 1) << "a delta frame starts with its slice";
        }
        ASSERT_TRUE(decoder.decode(*unit)) << "every unit decodes at once (no reordering), tick " << i;
    }
    // Forced on the first frame, then at the first tick 0.8 s (24 ticks, 25 when the clock
    // reading falls just short) after the last forced one; the encoder's own limit of 30 frames
    // never applies.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], 0);
    for (std::size_t i = 1; i < keys.size(); ++i) {
        EXPECT_GE(keys[i] - keys[i - 1], 24);
        EXPECT_LE(keys[i] - keys[i - 1], 25);
    }
}

TEST(ScreenVideo, FrameOfAnotherSizeStartsANewEncoderWithAKeyFrame) {
    FrameGenerator large(128, 96);
    FrameGenerator small(64, 48);
    ScreenVideo video;
    video.setImage(large.solid(red));
    ASSERT_TRUE(video.frame(1.0));
    video.setImage(large.solid(green));
    auto delta = video.frame(1.0 + tick);
    ASSERT_TRUE(delta);
    EXPECT_EQ(wire::isKeyframe(*delta), std::optional<bool>(false));

    video.setImage(small.solid(green));
    auto unit = video.frame(1.0 + 2 * tick);
    ASSERT_TRUE(unit);
    expectKeyFrame(*unit);
    H264Decoder decoder;
    auto picture = decoder.decode(*unit);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 64);
    EXPECT_EQ(picture->height, 48);
}

// A unit lost on the way (the connection asked for a key frame): the next frame is an IDR,
// on a changing and on a still screen alike, so the helper's picture restarts at once; the
// frames after it decode with the lost one missing.
TEST(ScreenVideo, AKeyFrameRequestMakesTheNextFrameAnIdr) {
    for (const bool still : {false, true}) {
        SCOPED_TRACE(still ? "still screen" : "changing screen");
        FrameGenerator generator(160, 120);
        ScreenVideo video;
        H264Decoder decoder;
        double t = 20.0;
        video.setImage(generator.pattern(0));
        ASSERT_TRUE(decoder.decode(*video.frame(t)));
        video.setImage(generator.pattern(1));
        t += tick;
        auto lost = video.frame(t);  // never reaches the decoder
        ASSERT_TRUE(lost);
        EXPECT_EQ(wire::isKeyframe(*lost), std::optional<bool>(false));
        video.requestKeyFrame();
        if (!still) video.setImage(generator.pattern(2));
        t += tick;
        auto next = video.frame(t);
        ASSERT_TRUE(next) << "encoded at the next tick, not at the next forced key frame";
        expectKeyFrame(*next);
        ASSERT_TRUE(decoder.decode(*next));
        video.setImage(generator.pattern(3));
        auto after = video.frame(t + tick);
        ASSERT_TRUE(after);
        EXPECT_EQ(wire::isKeyframe(*after), std::optional<bool>(false)) << "one key frame per request";
        ASSERT_TRUE(decoder.decode(*after));
    }
}

// Steered, the encoder follows the bit rate it is given, live: a changing 640x360 screen at
// 30 fps, two seconds at 5 Mbit/s, then two at 300 kbit/s, then at 300 kbit/s and 10 fps; a
// key frame stays within the VBV's quarter second of the rate.
TEST(ScreenVideo, ASteeredEncoderFollowsItsBitRate) {
    FrameGenerator generator(640, 360);
    ScreenVideo video;
    double t = 100.0;
    int step = 0;
    auto run = [&](const ScreenVideo::Steering& steering, double seconds, std::size_t* largestKey = nullptr) {
        video.steer(steering);
        std::size_t bytes = 0;
        const int frames = static_cast<int>(seconds * steering.fps);
        for (int i = 0; i < frames; ++i) {
            video.setImage(generator.pattern(step++));
            t += 1.0 / steering.fps;
            auto unit = video.frame(t);
            if (!unit) continue;
            bytes += unit->size();
            if (largestKey && wire::isKeyframe(*unit) == std::optional<bool>(true))
                *largestKey = std::max(*largestKey, unit->size());
        }
        return bytes * 8.0 / seconds;
    };
    const double fixed = run({}, 2);
    std::size_t largestKey = 0;
    run({true, 300'000, 30, 1}, 1);  // the VBV settles
    const double low = run({true, 300'000, 30, 1}, 2, &largestKey);
    const double lowFewerFrames = run({true, 300'000, 10, 1}, 3);
    std::printf("fixed %.0f kbit/s, steered to 300 kbit/s: %.0f kbit/s at 30 fps, %.0f at 10 fps, key frame %zu B\n",
                fixed / 1000, low / 1000, lowFewerFrames / 1000, largestKey);
    EXPECT_GT(fixed, 1'000'000);
    EXPECT_LT(low, 300'000 * 1.3);
    EXPECT_GT(low, 300'000 * 0.5);
    EXPECT_LT(lowFewerFrames, 300'000 * 1.3);
    EXPECT_GT(lowFewerFrames, 300'000 * 0.5) << "fewer frames get more bits each, not fewer bits";
    EXPECT_LE(largestKey * 8.0, 300'000 * 0.25 * 1.5);
}

TEST(ScreenVideo, AScaledEncoderEncodesTheScaledPicture) {
    FrameGenerator generator(320, 240);
    ScreenVideo video;
    video.setImage(generator.solid(red));
    ASSERT_TRUE(video.frame(1.0));
    video.steer({true, 150'000, 5, 0.5});
    video.setImage(generator.solid(green));
    auto unit = video.frame(1.2);
    ASSERT_TRUE(unit);
    expectKeyFrame(*unit);  // a new size is a new encoder
    H264Decoder decoder;
    auto picture = decoder.decode(*unit);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 160);
    EXPECT_EQ(picture->height, 120);
    EXPECT_TRUE(test::near(picture->average(80, 60, 4), green)) << test::describe(picture->average(80, 60, 4));
}

TEST(ScreenVideo, EncoderFailuresCarryTheirText) {
    struct Case {
        const char* name;
        int width;
        int height;
        std::string preset;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"odd size the encoder refuses", 33, 31, "ultrafast", "H.264 encoder unavailable."},
        {"unknown preset (the library's status, sign included)", 64, 48, "no-such-preset",
         "H.264 encoding failed (-1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameGenerator generator(c.width, c.height);
        ScreenVideo::Settings settings;
        settings.preset = c.preset;
        ScreenVideo video(settings);
        video.setImage(generator.solid(red));
        try {
            video.frame(3.0);
            ADD_FAILURE() << "no error";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

}  // namespace
}  // namespace vantorel
