/*
 * Turns the base64 payload of an image message into a small decoded picture, or into nothing.
 * imageThumbnail runs the whole path, cheapest checks first: sender and length, then base64, then
 * the PNG's chunk structure, then the size from its header, and only then the pixels. A failed
 * step gives an empty optional without a reason. The order matters, because pngFrameCount starts
 * right behind the signature without looking at it, so hasPngFraming has to come first.
 */
#include "app/ui/conversation/ImageBody.h"

#include "core/crypto/Base64.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace vantorel {

namespace {

constexpr char pngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr char emptyIend[] = "\0\0\0\0IEND\xae\x42\x60\x82";
// sizeof counts the literal's closing NUL, hence the minus one. strlen would not do: emptyIend
// begins with zero bytes and would measure 0.
constexpr qsizetype signatureLength = sizeof pngSignature - 1;
constexpr qsizetype iendLength = sizeof emptyIend - 1;

// Most significant byte first: 00 00 01 02 gives 258. The caller must make sure that four bytes
// are there. The unsigned cast keeps bytes from 0x80 up from being sign-extended over the others.
std::uint32_t bigEndian32(const QByteArray& bytes, qsizetype at) {
    std::uint32_t value = 0;
    for (qsizetype i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::optional<QByteArray> decodeCanonicalBase64(std::string_view text) {
    const auto bytes = base64Decode(text);
    if (!bytes) return std::nullopt;
    // QByteArray copies here, so the result does not depend on the decoder's buffer.
    return QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
}

bool hasPngFraming(const QByteArray& bytes) {
    return bytes.size() >= signatureLength + iendLength &&
           bytes.startsWith(QByteArrayView(pngSignature, signatureLength)) &&
           bytes.endsWith(QByteArrayView(emptyIend, iendLength));
}

std::optional<std::uint32_t> pngFrameCount(const QByteArray& png) {
    std::optional<std::uint32_t> frames;
    bool imageDataSeen = false;
    qsizetype at = signatureLength;
    // Besides its data a chunk takes 12 bytes: length, type and checksum, four each. The checksum
    // is not compared here.
    while (at + 12 <= png.size()) {
        const std::uint32_t length = bigEndian32(png, at);
        const QByteArrayView type(png.constData() + at + 4, 4);
        // Subtracting on the right avoids a sum that a huge length could overflow; the loop
        // condition keeps the difference from going negative.
        if (length > static_cast<std::uint32_t>(png.size() - at - 12)) return std::nullopt;
        if (type == "IEND") {
            if (at + 12 + static_cast<qsizetype>(length) != png.size()) return std::nullopt;
            return frames.value_or(1);
        }
        if (type == "IDAT") imageDataSeen = true;
        // An animation control chunk only counts ahead of the image data.
        if (type == "acTL" && !imageDataSeen && !frames) {
            if (length != 8) return std::nullopt;
            frames = bigEndian32(png, at + 8);
        }
        at += 12 + static_cast<qsizetype>(length);
    }
    return std::nullopt;
}

// 560 x 240 gives min(1, 0.5, 1) = 0.5 and is shown at 280 x 120.
QSizeF imageDisplaySize(QSize pixels) {
    const double scale =
        std::min({1.0, maxImageDisplayWidth / pixels.width(), maxImageDisplayHeight / pixels.height()});
    return {pixels.width() * scale, pixels.height() * scale};
}

// 1280 x 640 shown at 280 x 140 has maxSide 560 and is decoded at 560 x 280. For 1280 x 1 the
// shorter side rounds to 0 and is raised to 1.
QSize thumbnailSize(QSize pixels, QSizeF display) {
    const int maxSide = static_cast<int>(std::ceil(2 * std::max(display.width(), display.height())));
    const int longer = std::max(pixels.width(), pixels.height());
    if (longer <= maxSide) return pixels;
    const auto scaled = [&](int side) {
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * maxSide / longer)));
    };
    return pixels.width() >= pixels.height() ? QSize(maxSide, scaled(pixels.height()))
                                             : QSize(scaled(pixels.width()), maxSide);
}

std::optional<ImageThumbnail> imageThumbnail(const ChatMessage& message) {
    if (message.sender != "helper") return std::nullopt;
    if (message.text.size() > maxImagePayloadBytes) return std::nullopt;
    const auto bytes = decodeCanonicalBase64(message.text);
    // An empty frame count also compares unequal to 1, so a broken chunk sequence ends here too.
    if (!bytes || !hasPngFraming(*bytes) || pngFrameCount(*bytes) != 1u) return std::nullopt;

    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    if (reader.imageCount() != 1) return std::nullopt;
    // The size comes from the header; nothing is decoded before it passed.
    const QSize pixels = reader.size();
    // An invalid QSize is -1 x -1 and fails here as well, which keeps zero out of the divisions in
    // imageDisplaySize.
    if (pixels.width() < 1 || pixels.height() < 1 || pixels.width() > maxImagePixels ||
        pixels.height() > maxImagePixels)
        return std::nullopt;
    const QSizeF display = imageDisplaySize(pixels);
    const QSize decoded = thumbnailSize(pixels, display);
    // The scaled size must be set before read(), which then delivers the image at that size.
    if (decoded != pixels) reader.setScaledSize(decoded);
    QImage image;
    if (!reader.read(&image) || image.size() != decoded) return std::nullopt;
    return ImageThumbnail{std::move(image), display};
}

}  // namespace vantorel
