// End-to-end delay of captured sound: from a sample entering PulseAudio to its packet
// reaching the main executor, for system sound (played into the default output, recorded from
// its monitor) and for the microphone (played into the feed of a test source), under a private
// PulseAudio server. Prints median and p99 in milliseconds.
//
// A player writes silence in real time with a 20 ms playback buffer and, every 150 ms, a 20 ms
// burst. "Entering PulseAudio" is the moment the burst is written plus the playback latency
// the server reports at that moment (when the sink takes the sample); the delay from the write
// itself is printed as well.
#include "app/capture/sound/CaptureDelivery.h"
#include "app/capture/sound/MicrophoneCapture.h"
#include "app/capture/sound/SystemAudioOutput.h"
#include "app/capture/sound/pulse/PulseMicrophoneSource.h"
#include "app/capture/sound/pulse/PulseSystemSoundRecorder.h"
#include "tests/support/PulsePlayer.h"
#include "tests/support/PulseServer.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace vantorel;
using namespace std::chrono_literals;
using Clock = ContinuousClock;

constexpr int burstCount = 60;
constexpr auto burstEvery = 150ms;

struct Burst {
    Clock::time_point written;
    Clock::time_point played;
};

// Plays silence with a burst every `burstEvery` into `sink`, remembering each burst's times.
class BurstPlayer {
public:
    BurstPlayer(const test::PulseServer& server, std::string sink, std::uint8_t channels)
        : thread_([this, &server, sink, channels](std::stop_token stop) { run(stop, server, sink, channels); }) {}

    std::vector<Burst> bursts() {
        std::lock_guard guard(lock_);
        return bursts_;
    }
    bool done() const { return done_; }

private:
    void run(std::stop_token stop, const test::PulseServer& server, const std::string& sink, std::uint8_t channels) {
        const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, 48000, channels};
        test::PulsePlayer player(server.address(), sink, sampleSpec, 20ms);
        const std::size_t frameBytes = 2u * channels;
        const std::vector<std::byte> silence(240 * frameBytes);  // 5 ms
        std::vector<std::byte> burst(960 * frameBytes);          // 20 ms of 1 kHz at 0.8
        for (std::size_t i = 0; i < 960; ++i) {
            const auto v = static_cast<std::int16_t>(
                std::lround(0.8 * 32767 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)));
            for (std::size_t c = 0; c < channels; ++c) {
                const auto u = static_cast<std::uint16_t>(v);
                burst[(i * channels + c) * 2] = static_cast<std::byte>(u & 0xff);
                burst[(i * channels + c) * 2 + 1] = static_cast<std::byte>(u >> 8);
            }
        }
        // Settle first, then alternate silence and bursts.
        for (int i = 0; i < 100 && !stop.stop_requested(); ++i) player.write(silence);
        for (int n = 0; n < burstCount && !stop.stop_requested(); ++n) {
            const auto latency = player.latency();
            const auto written = Clock::now();
            player.write(burst);
            {
                std::lock_guard guard(lock_);
                bursts_.push_back({written, written + latency});
            }
            for (auto gap = 20ms; gap < burstEvery; gap += 5ms) player.write(silence);
        }
        done_ = true;
    }

    std::mutex lock_;
    std::vector<Burst> bursts_;
    std::atomic<bool> done_{false};
    std::jthread thread_;
};

// Notes, on the main executor, when each burst's packet arrives.
struct OnsetDetector {
    bool loud = false;
    std::vector<Clock::time_point> arrivals;
    void packet(const Bytes& bytes) {
        bool sawLoud = false;
        for (std::size_t i = 1; i + 1 < bytes.size(); i += 2) {
            const auto s = static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8);
            if (std::abs(s) > 8000) {
                sawLoud = true;
                break;
            }
        }
        if (sawLoud && !loud) arrivals.push_back(Clock::now());
        loud = sawLoud;
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

void report(const char* name, const std::vector<Burst>& sent, const std::vector<Clock::time_point>& arrived) {
    std::vector<double> fromSink, fromWrite;
    const std::size_t n = std::min(sent.size(), arrived.size());
    for (std::size_t i = 0; i < n; ++i) {
        fromSink.push_back(std::chrono::duration<double, std::milli>(arrived[i] - sent[i].played).count());
        fromWrite.push_back(std::chrono::duration<double, std::milli>(arrived[i] - sent[i].written).count());
    }
    std::printf(
        "%-13s bursts %zu/%zu  from the sink: median %6.1f ms  p99 %6.1f ms  |  from the write: median %6.1f ms  p99 "
        "%6.1f ms\n",
        name, arrived.size(), sent.size(), percentile(fromSink, 0.5), percentile(fromSink, 0.99),
        percentile(fromWrite, 0.5), percentile(fromWrite, 0.99));
}

}  // namespace

int main() {
    test::PulseServer server;
    boost::asio::io_context main;
    OnsetDetector system, microphone;
    auto delivery = CaptureDelivery::create(main.get_executor(), [&](std::vector<AudioPacket>& batch) {
        for (const AudioPacket& p : batch) (p.bytes[0] == 0 ? system : microphone).packet(p.bytes);
    });
    auto fail = [](const std::string& message) {
        std::fprintf(stderr, "capture failed: %s\n", message.c_str());
        std::exit(1);
    };

    auto output = std::make_shared<SystemAudioOutput>(delivery, fail);
    PulseSystemSoundRecorder recorder(server.settings());
    recorder.start(
        48000, 2, [output](const AudioSample& sample) { output->didOutputAudioSample(sample); }, fail);
    MicrophoneCapture capture(
        std::make_unique<PulseMicrophoneSource>(server.settings()),
        [delivery](Bytes packet, ContinuousClock::time_point at) { delivery->audio(std::move(packet), at); }, fail);
    capture.start();

    BurstPlayer toSink(server, "test_sink", 2);
    BurstPlayer toMicrophone(server, "mic_feed", 1);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!(toSink.done() && toMicrophone.done()) && std::chrono::steady_clock::now() < deadline) {
        main.restart();
        main.run_for(5ms);
    }
    for (auto until = std::chrono::steady_clock::now() + 500ms; std::chrono::steady_clock::now() < until;) {
        main.restart();
        main.run_for(5ms);
    }
    recorder.stop();
    capture.stop();

    std::printf("Sound capture delay, sample into PulseAudio -> packet on the main executor (%d bursts each)\n",
                burstCount);
    report("system sound", toSink.bursts(), system.arrivals);
    report("microphone", toMicrophone.bursts(), microphone.arrivals);
    std::printf("dropped: system %llu bytes, microphone %llu buffers\n",
                static_cast<unsigned long long>(recorder.droppedBytes()),
                static_cast<unsigned long long>(capture.droppedBuffers()));
    return 0;
}
