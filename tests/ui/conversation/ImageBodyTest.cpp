// The image checks and the thumbnail by tables: canonical base64, the PNG frame count, what is
// shown and at which size, what is refused, and the payload limit at its boundary. PNGs are
// drawn with QImage at test time.

#include "app/ui/conversation/ImageBody.h"

#include "tests/ui/conversation/PngFixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using test::animationControl;
using test::base64;
using test::bigEndian;
using test::ChunkPlace;
using test::imageMessage;
using test::pngImage;
using test::withChunk;

// Canonical means that each byte string has exactly one accepted text, so a decoder that skips
// foreign characters or ignores leftover bits would fail here. In "QUJ=" the letter J is 001001:
// its first four bits finish the byte for "B" and the last two, 01, are left over. Encoding would
// have left them 00, which gives "QUI=".
TEST(DecodeCanonicalBase64, AcceptsOnlyPaddedStandardBase64WithoutAnythingElse) {
    struct Case {
        std::string text;
        // Nothing stands for a refused text. It is distinct from an empty array, which is the
        // correct result for the empty text.
        std::optional<QByteArray> expected;
    };
    // "+/+/" covers both symbols that differ in the URL-safe alphabet: 62, 63, 62, 63 in six bits
    // each regroup to FB FF BF.
    const std::vector<Case> cases = {
        {"", QByteArray()},
        {"QUJD", QByteArray("ABC")},
        {"QUI=", QByteArray("AB")},
        {"QQ==", QByteArray("A")},
        {"+/+/", QByteArray("\xfb\xff\xbf")},
        {"QUI", std::nullopt},  // padding missing
        {"QQ", std::nullopt},
        {"QUJ=", std::nullopt},  // unused bits not zero: not what encoding "AB" gives
        {"QR==", std::nullopt},
        {"QUJD\nQUJD", std::nullopt},  // line break
        {"QUJD\r\n", std::nullopt},
        {"QUJD ", std::nullopt},  // white space
        {" QUJD", std::nullopt},
        {"QUI=QUJD", std::nullopt},  // padding in the middle
        {"-_-_", std::nullopt},      // URL-safe alphabet
        {"QUJD!", std::nullopt},
        {"====", std::nullopt},
    };
    for (const Case& c : cases) {
        // The quotes make a leading or trailing space visible when a case fails.
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(decodeCanonicalBase64(c.text), c.expected);
    }
}

// Three outcomes are kept apart: 1 for a picture without a usable animation control, the declared
// number when that chunk precedes the image data, and nothing when the chunk structure itself is
// broken.
TEST(PngFrameCount, CountsTheAnimationControlAheadOfTheImageData) {
    const QByteArray still = pngImage(4, 4);
    QByteArray lengthPastEnd = still;
    // The first chunk's length follows the 8-byte signature. The new value fits a signed 32-bit
    // integer, but adding it to any offset overflows one, so the bounds check has to survive that
    // too.
    lengthPastEnd.replace(8, 4, bigEndian(0x7FFFFFFF));
    struct Case {
        const char* name;
        QByteArray png;
        std::optional<std::uint32_t> expected;
    };
    // An acTL chunk holds 8 bytes, so 4 make it malformed, while a well-formed one behind the
    // image data is ignored and its 5 frames count as 1. The bytes appended after IEND are a
    // second complete IEND chunk; their length of 12 is given explicitly because the literal
    // starts with NUL bytes. Cutting 12 bytes removes IEND's length, type and CRC.
    const std::vector<Case> cases = {
        {"still", still, 1u},
        {"animated, 2 frames", withChunk(still, "acTL", animationControl(2), ChunkPlace::afterHeader), 2u},
        {"animated, 1 frame", withChunk(still, "acTL", animationControl(1), ChunkPlace::afterHeader), 1u},
        {"animation control after the image data", withChunk(still, "acTL", animationControl(5), ChunkPlace::beforeEnd),
         1u},
        {"animation control of the wrong length",
         withChunk(still, "acTL", QByteArray(4, '\0'), ChunkPlace::afterHeader), std::nullopt},
        {"a length past the end", lengthPastEnd, std::nullopt},
        {"bytes after IEND", still + QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12), std::nullopt},
        {"no IEND", still.left(still.size() - 12), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pngFrameCount(c.png), c.expected);
    }
}

// The rows imply a box of 280 x 240 and a scale of min(1, 280 / width, 240 / height). For 1280 x
// 100 that is 0.21875, hence 280 x 21.875. The display size keeps its fractions, whereas the
// thumbnail has whole pixels.
TEST(ImageThumbnail, ShowsWithinTheBoxNeverEnlargedFromAThumbnailOfTwiceTheDisplaySize) {
    struct Case {
        int width;
        int height;
        QSizeF display;
        QSize thumbnail;
    };
    // Thumbnail sides round to the nearest pixel but never below 1: for 1 x 1280 the width would
    // be 480 / 1280 = 0.375 and becomes 1. At 300 x 240 twice the display size is 560 x 448, more
    // than the source has, so the source's pixels are kept.
    const std::vector<Case> cases = {
        {1280, 100, {280, 21.875}, {560, 44}},  // 100 x 560 / 1280 = 43.75
        {100, 100, {100, 100}, {100, 100}},     // not enlarged
        {1280, 1280, {240, 240}, {480, 480}},
        {300, 240, {280, 224}, {300, 240}},  // already within twice the display size
        {600, 240, {280, 112}, {560, 224}},
        {100, 1280, {18.75, 240}, {38, 480}},  // 100 x 480 / 1280 = 37.5
        {1, 1280, {0.1875, 240}, {1, 480}},
        {1, 1, {1, 1}, {1, 1}},
        {280, 240, {280, 240}, {280, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto thumbnail = imageThumbnail(imageMessage("i", base64(pngImage(c.width, c.height, Qt::red))));
        // Stops the test here on a refusal, since the lines below dereference the result.
        ASSERT_TRUE(thumbnail.has_value());
        EXPECT_DOUBLE_EQ(thumbnail->displaySize.width(), c.display.width());
        EXPECT_DOUBLE_EQ(thumbnail->displaySize.height(), c.display.height());
        EXPECT_EQ(thumbnail->image.size(), c.thumbnail);
        // Checks the table's own rows and not the result: the longer thumbnail side may be at most
        // twice the longer display side, as with 560 against 2 x 280 in the first row.
        EXPECT_LE(std::max(c.thumbnail.width(), c.thumbnail.height()),
                  std::ceil(2 * std::max(c.display.width(), c.display.height())));
        // Decoded for real: the picture's colour, not an empty image of the right size.
        const QSize size = thumbnail->image.size();
        EXPECT_EQ(thumbnail->image.pixelColor(size.width() / 2, size.height() / 2), QColor(Qt::red));
    }
}

// Every row spoils one property of a payload that is otherwise shown, so a refusal can be traced
// to that property. The sender must match "helper" exactly, including case, and 1281 is one more
// than the largest side accepted in the table above.
TEST(ImageThumbnail, RefusesWhatIsNotASmallSingleFramePngFromTheHelper) {
    const QByteArray png = pngImage(40, 30);
    const std::string payload = base64(png);
    std::string wrapped;
    // Each piece of 76 characters gets a line break, the last one included.
    for (std::size_t i = 0; i < payload.size(); i += 76) wrapped += payload.substr(i, 76) + "\n";
    QByteArray corrupt = png;
    // Skips the 4 letters of the chunk type to reach the first byte of compressed data.
    const qsizetype imageData = corrupt.indexOf("IDAT") + 4;
    // XOR with a nonzero value changes all eight bytes, while the chunk's length and type stay
    // intact. Walking the chunks therefore still works and the damage lies in the picture data.
    for (qsizetype i = imageData; i < imageData + 8; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);

    struct Case {
        const char* name;
        ChatMessage message;
    };
    // The width is the 4 bytes at offset 16: signature 8, chunk length 4, type 4. The helper
    // renews the CRC, so that row presents a zero width under a matching checksum. The empty
    // payload is valid base64 for no bytes, yet it is no picture.
    const std::vector<Case> cases = {
        {"from the host", imageMessage("i", payload, "host")},
        {"from an unknown sender", imageMessage("i", payload, "assistant")},
        {"sender in capitals", imageMessage("i", payload, "Helper")},
        {"1281 wide", imageMessage("i", base64(pngImage(1281, 10)))},
        {"1281 high", imageMessage("i", base64(pngImage(10, 1281)))},
        {"2560 x 100", imageMessage("i", base64(pngImage(2560, 100)))},
        {"zero wide (header patched)", imageMessage("i", base64(test::withHeaderField(png, 16, 0)))},
        {"JPEG", imageMessage("i", base64(test::jpegImage(40, 30)))},
        {"PNG without IEND", imageMessage("i", base64(png.left(png.size() - 12)))},
        {"bytes after IEND", imageMessage("i", base64(png + "trailing"))},
        {"animated, 2 frames",
         imageMessage("i", base64(withChunk(png, "acTL", animationControl(2), ChunkPlace::afterHeader)))},
        {"animated, 0 frames",
         imageMessage("i", base64(withChunk(png, "acTL", animationControl(0), ChunkPlace::afterHeader)))},
        {"image data damaged", imageMessage("i", base64(corrupt))},
        {"base64 with line breaks", imageMessage("i", wrapped)},
        {"base64 with a trailing line break", imageMessage("i", payload + "\n")},
        {"not base64", imageMessage("i", "this is not a picture")},
        {"empty", imageMessage("i", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(imageThumbnail(c.message).has_value());
    }
    // Without this control, a fixture that is broken from the start would let all the rows above
    // pass.
    EXPECT_TRUE(imageThumbnail(imageMessage("i", payload)).has_value()) << "the undamaged fixture is shown";
}

TEST(ImageThumbnail, DecodesPayloadsUpTo262144Characters) {
    // 196,608 bytes encode to exactly 262,144 characters; one byte more needs 262,148.
    const QByteArray png = pngImage(8, 8);
    // Fills a real PNG up to `total` bytes; the 12 are the added chunk's length, type and CRC. The
    // lower-case first letter of "vtPd" marks the chunk as ancillary, so a decoder that doesn't
    // know it may skip it.
    const auto padded = [&](qsizetype total) {
        return withChunk(png, "vtPd", QByteArray(total - png.size() - 12, 'x'), ChunkPlace::beforeEnd);
    };
    // 196,608 bytes are 65,536 groups of three, each giving four characters without padding. The
    // extra byte below starts another group of four.
    const std::string atLimit = base64(padded(196'608));
    const std::string overLimit = base64(padded(196'609));
    // Ties the literal sizes to the constant: if the limit changes, the test stops here instead of
    // probing the wrong boundary.
    ASSERT_EQ(atLimit.size(), maxImagePayloadBytes);
    ASSERT_EQ(overLimit.size(), maxImagePayloadBytes + 4);
    // Both payloads are built alike and differ by one filler byte, so the length alone decides
    // between them.
    EXPECT_TRUE(imageThumbnail(imageMessage("i", atLimit)).has_value());
    EXPECT_FALSE(imageThumbnail(imageMessage("i", overLimit)).has_value());
}

}  // namespace
}  // namespace vantorel
