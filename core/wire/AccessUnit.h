#pragma once
// The checks every side applies to a media payload before it queues or relays
// it: the host's outgoing queue, and the server before it relays to the helper.

#include <cstdint>
#include <optional>
#include <span>

#include "core/wire/Protocol.h"

namespace vantorel::wire {

/// Strict Annex B check of one H.264 access unit: true for an IDR access unit
/// (SPS and PPS before its slices), false for a non-IDR one, none when the
/// payload is not an acceptable access unit (or is over `maxVideoPayload`).
std::optional<bool> isKeyframe(std::span<const std::uint8_t> payload) noexcept;

/// A PCM audio payload: a known source byte and 1 to 1,600 whole 16-bit samples.
bool isPcmAudioPacket(std::span<const std::uint8_t> payload) noexcept;

/// An Opus audio payload: a known source byte with `audioOpusFlag`, then one Opus
/// packet of 1 to `maxOpusPacket` bytes whose table-of-contents byte says one frame
/// of 20 ms (any mode and bandwidth).
bool isOpusAudioPacket(std::span<const std::uint8_t> payload) noexcept;

/// A PCM or an Opus audio payload.
bool isAudioPacket(std::span<const std::uint8_t> payload) noexcept;

/// The source (0 system sound, 1 microphone) that an audio payload's first byte names,
/// whichever its codec.
constexpr std::uint8_t audioSourceOf(std::uint8_t firstByte) noexcept {
    return static_cast<std::uint8_t>(firstByte & ~audioOpusFlag);
}

/// How many 16 kHz samples an audio payload carries (a well-formed one; 0 for an empty one).
std::size_t audioPacketSamples(std::span<const std::uint8_t> payload) noexcept;

}  // namespace vantorel::wire
