/*
 * Draws single-colour pictures with QImage, saves them to memory and splices bytes into the result
 * at fixed offsets. The splicing relies on the PNG layout: an 8-byte signature, then IHDR with 25
 * bytes, and IEND with 12 bytes at the end. CRCs are recomputed after a splice, so a test meets
 * the declared values and not a checksum error. The bytes then go through base64 into a message.
 */
#include "tests/ui/conversation/PngFixtures.h"

#include <QBuffer>
#include <QImage>

#include <array>
#include <stdexcept>

namespace vantorel::test {

namespace {

// The CRC-32 that PNG uses, least significant bit first: the register starts as all ones and is
// inverted at the end. The table is built once, on the first call.
std::uint32_t crc32(const QByteArray& bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    // Where char is signed, a byte such as 0xAE would sign-extend; the cast keeps it within 0 to
    // 255.
    for (char byte : bytes) c = table[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray saved(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A format that Qt can't write is reported only through the return value; throwing keeps an
    // empty fixture from passing as a refused picture.
    if (!image.save(&buffer, format)) throw std::runtime_error(std::string("cannot write ") + format);
    return bytes;
}

QImage filled(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

}  // namespace

QByteArray bigEndian(std::uint32_t value) {
    QByteArray bytes(4, '\0');
    // Shifts by 24, 16, 8 and 0, so 0x7FFFFFFF becomes 7F FF FF FF.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

QByteArray pngImage(int width, int height, QColor colour) { return saved(filled(width, height, colour), "png"); }

QByteArray jpegImage(int width, int height) { return saved(filled(width, height, Qt::blue), "jpg"); }

QByteArray withChunk(const QByteArray& png, const char (&type)[5], const QByteArray& data, ChunkPlace place) {
    // The CRC covers type and data but not the length. Taking 4 characters leaves out the
    // literal's terminating NUL.
    const QByteArray typeAndData = QByteArray(type, 4) + data;
    const QByteArray chunk =
        bigEndian(static_cast<std::uint32_t>(data.size())) + typeAndData + bigEndian(crc32(typeAndData));
    // Signature (8) + IHDR (4 + 4 + 13 + 4); IEND is the last 12 bytes.
    const qsizetype at = place == ChunkPlace::afterHeader ? 8 + 25 : png.size() - 12;
    QByteArray out = png;
    out.insert(at, chunk);
    return out;
}

QByteArray withHeaderField(const QByteArray& png, int offset, std::uint32_t value) {
    // Offset 16 is the width and 20 the height.
    QByteArray out = png;
    out.replace(offset, 4, bigEndian(value));
    // IHDR's type and data run from 12 to 29, its CRC follows.
    out.replace(29, 4, bigEndian(crc32(out.mid(12, 17))));
    return out;
}

// The second number is the play count, where 0 means endless looping.
QByteArray animationControl(std::uint32_t frames) { return bigEndian(frames) + bigEndian(0); }

std::string base64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

ChatMessage imageMessage(std::string id, std::string payload, std::string sender, std::int64_t seq) {
    return ChatMessage{std::move(id), MessageKind::image, std::move(payload), std::move(sender), seq, fixtureSentAt};
}

ChatMessage textMessage(std::string id, std::string text, std::string sender, std::int64_t seq, MessageKind kind) {
    return ChatMessage{std::move(id), kind, std::move(text), std::move(sender), seq, fixtureSentAt};
}

}  // namespace vantorel::test
