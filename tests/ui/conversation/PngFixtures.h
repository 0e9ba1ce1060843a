// Image payloads made at test time: PNGs drawn with QImage and saved to memory, chunks added or
// changed with their CRC recomputed, and the messages that carry them.
#pragma once

#include "core/wire/ChatMessage.h"

#include <QByteArray>
#include <QColor>

#include <cstdint>
#include <string>

namespace vantorel::test {

/// A PNG of `width` x `height` filled with `colour`.
QByteArray pngImage(int width, int height, QColor colour = Qt::red);
/// The same picture as a JPEG.
QByteArray jpegImage(int width, int height);

/// `png` with a chunk of `type` and `data` inserted right after the header chunk (IHDR) or right
/// before the end chunk (IEND).
enum class ChunkPlace { afterHeader, beforeEnd };
QByteArray withChunk(const QByteArray& png, const char (&type)[5], const QByteArray& data, ChunkPlace place);
/// `png` with the 4 bytes at `offset` replaced by `value` (big-endian) and the CRC of the
/// chunk holding them recomputed; `offset` must lie in IHDR's data.
QByteArray withHeaderField(const QByteArray& png, int offset, std::uint32_t value);
/// An acTL chunk's data declaring `frames` frames.
QByteArray animationControl(std::uint32_t frames);
/// Big-endian bytes of `value`.
QByteArray bigEndian(std::uint32_t value);

/// Standard padded base64 without line breaks.
std::string base64(const QByteArray& bytes);

ChatMessage imageMessage(std::string id, std::string payload, std::string sender = "helper", std::int64_t seq = 1);
ChatMessage textMessage(std::string id, std::string text, std::string sender = "helper", std::int64_t seq = 1,
                        MessageKind kind = MessageKind::text);

/// 2023-11-14 22:13:20 UTC, in milliseconds since 1970: shown as "22:13".
inline constexpr double fixtureSentAt = 1'700'000'000'000.0;

}  // namespace vantorel::test
