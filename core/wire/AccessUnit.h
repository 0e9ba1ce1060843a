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

/// An audio payload: a known source byte and 1 to 1,600 whole 16-bit samples.
bool isAudioPacket(std::span<const std::uint8_t> payload) noexcept;

}  // namespace vantorel::wire
