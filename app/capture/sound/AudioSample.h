// One block of system sound delivered by a screen stream that captures audio.
// The memory belongs to the stream and is valid only during the output call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel {

enum class AudioSampleFormat { float32, signed16 };

struct AudioSample {
    AudioSampleFormat format = AudioSampleFormat::float32;
    int sampleRate = 48000;
    int channelCount = 2;
    // Interleaved samples: frameCount * channelCount values of `format`.
    std::size_t frameCount = 0;
    std::span<const std::uint8_t> bytes;
};

}  // namespace vantorel
