#pragma once
// Which sound source a packet or a failure belongs to. The raw value is also
// the first byte of every audio payload.
#include <cstdint>
#include <optional>

namespace vantorel {

enum class AudioSource : std::uint8_t { system = 0, microphone = 1 };

constexpr std::uint8_t rawValue(AudioSource source) noexcept { return static_cast<std::uint8_t>(source); }

constexpr std::optional<AudioSource> audioSourceFromRaw(std::uint8_t raw) noexcept {
    if (raw == 0) return AudioSource::system;
    if (raw == 1) return AudioSource::microphone;
    return std::nullopt;
}

}  // namespace vantorel
