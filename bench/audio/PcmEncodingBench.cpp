// PCM encoding speed in multiples of real time: 48 kHz stereo float input, cut
// the way PulseAudio delivers it, encoded on one thread into 16 kHz packets.
// The "realtime" counter is seconds of audio encoded per second (goal >= 500).
#include "app/capture/sound/PcmEncoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

using vantorel::Bytes;
using vantorel::PcmBuffer;
using vantorel::PcmEncoder;
using vantorel::PcmFormat;
using vantorel::SampleType;

std::vector<std::byte> stereoSignal(std::uint32_t frames) {
    std::vector<std::byte> bytes(std::size_t{frames} * 8);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = i / 48000.0;
        const float left = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                                              0.2 * std::sin(2 * std::numbers::pi * 3100 * t));
        const float right = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 660 * t));
        std::memcpy(&bytes[std::size_t{i} * 8], &left, 4);
        std::memcpy(&bytes[std::size_t{i} * 8 + 4], &right, 4);
    }
    return bytes;
}

// Arguments: frames per buffer, resampler quality.
void encodeStereoFloat(benchmark::State& state) {
    const auto chunk = static_cast<std::uint32_t>(state.range(0));
    const int quality = static_cast<int>(state.range(1));
    constexpr std::uint32_t total = 48000;  // one second of audio per iteration
    const PcmFormat format{SampleType::float32, 48000, 2};
    const auto signal = stereoSignal(total);
    PcmEncoder encoder(quality);
    std::size_t samples = 0;
    const PcmEncoder::PacketSink sink = [&samples](Bytes packet) { samples += packet.size() / 2; };
    for (auto _ : state) {
        for (std::uint32_t first = 0; first + chunk <= total; first += chunk) {
            encoder.encode(
                PcmBuffer{format, std::span(signal).subspan(std::size_t{first} * 8, std::size_t{chunk} * 8), chunk}, 0,
                sink);
        }
    }
    benchmark::DoNotOptimize(samples);
    const double audioSeconds = static_cast<double>(total / chunk * chunk) / 48000.0;
    state.counters["realtime"] = benchmark::Counter(audioSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(encodeStereoFloat)
    ->ArgNames({"frames", "quality"})
    ->Args({480, 3})
    ->Args({480, PcmEncoder::defaultQuality})
    ->Args({480, 5})
    ->Args({1024, PcmEncoder::defaultQuality})
    ->Args({4800, PcmEncoder::defaultQuality})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
