// Linear PCM as PulseAudio delivers it: interleaved frames of one sample type,
// little-endian. PcmBuffer is a borrowed view of such frames; it owns nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel {

enum class SampleType : std::uint8_t {
    uint8,      // unsigned 8-bit, 128 is silence
    int16,      // signed 16-bit
    int24,      // signed 24-bit packed in 3 bytes
    int24in32,  // signed 24-bit in the low 3 bytes of 4
    int32,      // signed 32-bit
    float32,    // IEEE float, full scale at +-1.0
};

std::size_t bytesPerSample(SampleType type);

struct PcmFormat {
    SampleType sampleType = SampleType::int16;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;

    std::size_t bytesPerFrame() const { return bytesPerSample(sampleType) * channels; }
    bool operator==(const PcmFormat&) const = default;
};

// `frameLength` frames of `format`, starting at `data` (at least
// frameLength * bytesPerFrame() bytes).
struct PcmBuffer {
    PcmFormat format;
    std::span<const std::byte> data;
    std::uint32_t frameLength = 0;
};

}  // namespace vantorel
