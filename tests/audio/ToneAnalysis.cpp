/*
 * Makes sine tones as raw little-endian PCM and measures what comes back as 16-bit samples. A test
 * builds a tone, sends it through the sound path, joins the resulting packets into one run of
 * samples and then checks its frequency or level. The functions keep no state, so a long tone can
 * be made in pieces by passing the number of the first frame.
 */
#include "tests/audio/ToneAnalysis.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace vantorel::test {

std::vector<std::byte> makeTone(const PcmFormat& format, std::uint32_t frames, double frequency, double amplitude,
                                std::uint64_t firstFrame) {
    const std::size_t sampleBytes = bytesPerSample(format.sampleType);
    std::vector<std::byte> out(std::size_t{frames} * format.bytesPerFrame());
    std::byte* p = out.data();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Time comes from the absolute frame number, so a chunk starting at frame 480 continues
        // the phase of the one that ended at 479.
        const double t = static_cast<double>(firstFrame + i) / format.sampleRate;
        const double v = amplitude * std::sin(2 * std::numbers::pi * frequency * t);
        for (std::uint32_t c = 0; c < format.channels; ++c, p += sampleBytes) {
            std::uint32_t bits = 0;
            switch (format.sampleType) {
            case SampleType::uint8:
                // Unsigned 8-bit sound has its middle at 128: full scale runs from 1 to 255 and
                // silence is 128.
                bits = static_cast<std::uint32_t>(std::lround(v * 127.0 + 128.0));
                break;
            case SampleType::int16:
                // A negative value wraps to its two's complement form, whose low two bytes are the
                // sample: -0.5 gives -16384, stored as 00 C0.
                bits = static_cast<std::uint32_t>(std::lround(v * 32767.0));
                break;
            case SampleType::int24:
            case SampleType::int24in32:
                // The mask clears the top byte, so in the 32-bit container a negative sample is
                // padded with zero and not sign-extended.
                bits = static_cast<std::uint32_t>(std::lround(v * 8388607.0)) & 0xffffff;
                break;
            case SampleType::int32:
                bits = static_cast<std::uint32_t>(std::llround(v * 2147483647.0));
                break;
            case SampleType::float32: {
                const float f = static_cast<float>(v);
                std::memcpy(&bits, &f, sizeof bits);
                break;
            }
            }
            // Writes the lowest byte first by shifting, so the result does not depend on the byte
            // order of the host.
            for (std::size_t b = 0; b < sampleBytes; ++b) p[b] = static_cast<std::byte>((bits >> (8 * b)) & 0xff);
        }
    }
    return out;
}

std::vector<std::int16_t> samplesOf(const std::vector<Bytes>& packets) {
    std::vector<std::int16_t> samples;
    for (const Bytes& packet : packets) {
        // Byte 0 is the source tag. An odd byte left at the end is dropped, and an empty packet
        // adds nothing.
        for (std::size_t i = 1; i + 1 < packet.size(); i += 2) {
            samples.push_back(static_cast<std::int16_t>(packet[i] | packet[i + 1] << 8));
        }
    }
    return samples;
}

double zeroCrossingFrequency(std::span<const std::int16_t> samples, double sampleRate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double a = samples[i - 1], b = samples[i];
            // Places the crossing on the straight line between the two samples: -100 at index 4
            // and 300 at index 5 give 4.25. A sample of exactly 0 counts as positive, so no
            // crossing is counted twice.
            const double at = static_cast<double>(i - 1) + (-a) / (b - a);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // A run of n crossings spans n - 1 periods. Three crossings from 10 to 82 at 16000 Hz give 2 *
    // 16000 / 72, about 444 Hz.
    return (crossings - 1) * sampleRate / (last - first);
}

double rms(std::span<const std::int16_t> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (std::int16_t s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
}

}  // namespace vantorel::test
