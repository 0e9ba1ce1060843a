// Test helpers: sine tones in any PCM format, and the frequency and level of
// what comes out of the encoder.
#pragma once

#include "app/capture/sound/PcmFormat.h"
#include "core/models/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantorel::test {

// `frames` frames of a sine of `frequency` Hz and peak `amplitude` (full scale
// 1.0) on every channel, starting at frame `firstFrame` of the tone.
std::vector<std::byte> makeTone(const PcmFormat& format, std::uint32_t frames, double frequency, double amplitude,
                                std::uint64_t firstFrame = 0);

// The samples of packets (the source tag of each removed), in order.
std::vector<std::int16_t> samplesOf(const std::vector<Bytes>& packets);

// Frequency from the rising zero crossings (interpolated) between the first and
// the last; 0 when there are fewer than two.
double zeroCrossingFrequency(std::span<const std::int16_t> samples, double sampleRate);

// Root mean square in full-scale units (a full-scale sine gives 0.707).
double rms(std::span<const std::int16_t> samples);

}  // namespace vantorel::test
