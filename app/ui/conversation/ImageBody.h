// ImageBody: what an image message shows in the transcript. Only a small PNG from the helper,
// sent as canonical base64, is decoded, and only down to a thumbnail of at most twice its
// display size; anything else shows as "Image unavailable". Pure functions, any thread.
#pragma once

#include "core/wire/ChatMessage.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel {

/// Longest base64 payload decoded, in bytes of UTF-8 (= characters, for base64).
inline constexpr std::size_t maxImagePayloadBytes = 262'144;
/// Largest width and height, in pixels, of an image that is decoded.
inline constexpr int maxImagePixels = 1280;
/// The box, in device-independent pixels, that an image is shown within.
inline constexpr double maxImageDisplayWidth = 280;
inline constexpr double maxImageDisplayHeight = 240;

struct ImageThumbnail {
    QImage image;        // the decoded thumbnail (see thumbnailSize)
    QSizeF displaySize;  // device-independent pixels the image occupies in the transcript
};

/// The bytes of `text` when it is canonical base64: only the standard alphabet with '='
/// padding to a multiple of four, no white space or line breaks, and unused bits zero (so that
/// encoding the bytes again gives exactly `text`). None otherwise. An empty text gives no bytes.
std::optional<QByteArray> decodeCanonicalBase64(std::string_view text);

/// Whether `bytes` begin with the PNG signature and end with an empty IEND chunk.
bool hasPngFraming(const QByteArray& bytes);

/// The number of frames a PNG declares: the frame count of an animation control chunk (acTL)
/// ahead of the image data, or 1 when there is none. None when the chunk sequence after the
/// signature does not hold together (a length running past the end, no IEND, or bytes after it).
std::optional<std::uint32_t> pngFrameCount(const QByteArray& png);

/// The size shown for an image of `pixels`: scaled by min(1, 280 / width, 240 / height), so never
/// larger than 280 x 240 and never enlarged. `pixels` must be non-empty.
QSizeF imageDisplaySize(QSize pixels);

/// The size decoded for an image of `pixels` shown at `display`: the pixel size when its longer
/// side is at most ceiling(2 x the longer display side), else scaled down to that longer side
/// (the shorter side rounded, at least 1).
QSize thumbnailSize(QSize pixels, QSizeF display);

/// The thumbnail of an image message, or none when it shows "Image unavailable". Checks in
/// order: the sender is "helper"; the payload is at most maxImagePayloadBytes; it is canonical
/// base64 of a PNG (signature, trailing empty IEND) with exactly one frame, between 1 and 1280
/// pixels wide and high, which decodes completely at thumbnailSize.
std::optional<ImageThumbnail> imageThumbnail(const ChatMessage& message);

}  // namespace vantorel
