// System sound and the microphone through a real PulseAudio server started by
// the test (tests/support/PulseServer).
#include "app/capture/CaptureError.h"
#include "app/capture/sound/CaptureDelivery.h"
#include "app/capture/sound/MicrophoneCapture.h"
#include "app/capture/sound/SystemAudioOutput.h"
#include "app/capture/sound/pulse/PulseMicrophoneSource.h"
#include "app/capture/sound/pulse/PulseSystemSoundRecorder.h"
#include "tests/audio/ToneAnalysis.h"
#include "tests/support/PulsePlayer.h"
#include "tests/support/PulseServer.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

struct PulseFixture : testing::Test {
    test::PulseServer server;
    boost::asio::io_context main;
    std::vector<Bytes> packets;
    std::vector<std::string> failures;  // written on the main executor only
    std::shared_ptr<CaptureDelivery> delivery = CaptureDelivery::create(main.get_executor(), [this](auto& batch) {
        for (auto& p : batch) packets.push_back(std::move(p.bytes));
    });

    // Failures arrive on PulseAudio's or the audio queue's thread: move them to
    // the main executor as the controller does.
    std::function<void(const std::string&)> failureToMain() {
        return [this](const std::string& message) {
            boost::asio::post(main, [this, message] { failures.push_back(message); });
        };
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            main.restart();
            main.run_for(20ms);
        }
        return true;
    }

    void runFor(std::chrono::milliseconds duration) {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < deadline) {
            main.restart();
            main.run_for(20ms);
        }
    }

    // Plays `seconds` of a sine into `sink` on a thread of its own. The whole
    // tone fits the playback buffer, so a busy machine cannot cut gaps into it.
    std::jthread play(const std::string& sink, pa_sample_spec sampleSpec, double frequency, double seconds) {
        return std::jthread([this, sink, sampleSpec, frequency, seconds] {
            test::PulsePlayer player(server.address(), sink, sampleSpec,
                                     std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 500));
            const PcmFormat format{SampleType::int16, sampleSpec.rate, sampleSpec.channels};
            const auto frames = static_cast<std::uint32_t>(seconds * sampleSpec.rate);
            player.write(test::makeTone(format, frames, frequency, 0.5));
            player.drain();
        });
    }

    static bool loud(std::int16_t s) { return std::abs(s) > 3000; }

    // The samples after the leading silence, up to the trailing silence.
    std::vector<std::int16_t> toneSamples() const {
        auto samples = test::samplesOf(packets);
        const auto begin = std::find_if(samples.begin(), samples.end(), loud);
        const auto end = std::find_if(samples.rbegin(), samples.rend(), loud).base();
        return begin < end ? std::vector<std::int16_t>(begin, end) : std::vector<std::int16_t>{};
    }

    // The quiet samples after the last loud one: only they show that the tone has ended.
    std::size_t trailingSilence() const {
        const auto samples = test::samplesOf(packets);
        return static_cast<std::size_t>(std::find_if(samples.rbegin(), samples.rend(), loud) - samples.rbegin());
    }

    std::size_t sampleCount() const {
        std::size_t n = 0;
        for (const Bytes& p : packets) n += (p.size() - 1) / 2;
        return n;
    }

    // The capture drops audio by design when its queue falls behind (the system
    // sound after a second, the microphone after 200 ms), and so does the
    // delivery when this thread does not take its packets for 200 ms; a busy
    // machine under a sanitizer can cause both. Every sample of the tone must
    // then either have arrived or be counted as dropped: `dropped` is in
    // 16 kHz samples.
    // The wait ends once 100 ms of silence followed the tone (silence before it
    // does not count: the tone may still be arriving).
    bool toneAccountedFor(std::uint64_t dropped) const {
        return toneSamples().size() + dropped > 15000 && trailingSilence() >= 1600;
    }

    void expectToneLength(std::uint64_t dropped) const {
        const auto length = static_cast<double>(toneSamples().size());
        // One second of tone makes 16,000 samples: the output runs at 16 kHz.
        // A short tone with nothing dropped here was lost before the capture: the
        // sound server's log tells where.
        if (dropped == 0) {
            EXPECT_NEAR(length, 16000.0, 400.0) << "PulseAudio's log:\n" << server.log();
        } else {
            EXPECT_LE(length, 16400.0);
            EXPECT_GE(length + static_cast<double>(dropped), 15600.0) << "PulseAudio's log:\n" << server.log();
        }
    }

    // What arrived, for a wait that ran out.
    std::string progress(std::uint64_t dropped) const {
        return std::to_string(toneSamples().size()) + " tone samples in " + std::to_string(sampleCount()) +
               " samples (" + std::to_string(packets.size()) + " packets), " + std::to_string(dropped) + " dropped";
    }

    // A second of tone, waited for generously: a busy machine under a sanitizer
    // may starve the capture threads for seconds at a time.
    static constexpr std::chrono::seconds toneLimit{30};
};

std::string exceptionText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST_F(PulseFixture, ToneIntoTheDefaultSinkArrivesAsSystemSoundPackets) {
    auto output = std::make_shared<SystemAudioOutput>(delivery, failureToMain());
    PulseSystemSoundRecorder recorder(server.settings());
    recorder.start(
        48000, 2, [output](const AudioSample& sample) { output->didOutputAudioSample(sample); }, failureToMain());

    auto player = play("test_sink", pa_sample_spec{PA_SAMPLE_S16LE, 48000, 2}, 440, 1.0);
    // 32-bit float stereo at 48 kHz in, 16-bit mono at 16 kHz out.
    const auto dropped = [&] {
        return recorder.droppedBytes() / (sizeof(float) * 2) / 3 + delivery->droppedSampleBytes(0) / 2;
    };
    // Wait for the whole tone and some silence after it.
    ASSERT_TRUE(runUntil([&] { return toneAccountedFor(dropped()); }, toneLimit)) << progress(dropped());
    recorder.stop();

    for (const Bytes& p : packets) {
        ASSERT_EQ(p[0], 0);
        ASSERT_EQ(p.size() % 2, 1u);
        ASSERT_LE(p.size(), 3201u);
    }
    const auto tone = toneSamples();
    expectToneLength(dropped());
    // A gap where audio was dropped shifts the phase, so the frequency is only
    // exact for a whole tone.
    if (dropped() == 0) {
        EXPECT_NEAR(test::zeroCrossingFrequency(tone, 16000), 440.0, 1.5);
    }
    EXPECT_NEAR(test::rms(tone), 0.5 / std::sqrt(2.0), 0.05);
    EXPECT_TRUE(failures.empty());
}

TEST_F(PulseFixture, ToneIntoTheMicrophoneFeedArrivesAsMicrophonePackets) {
    MicrophoneCapture microphone(
        std::make_unique<PulseMicrophoneSource>(server.settings()),
        [this](Bytes packet, ContinuousClock::time_point at) { delivery->audio(std::move(packet), at); },
        failureToMain());
    microphone.start();

    auto player = play("mic_feed", pa_sample_spec{PA_SAMPLE_S16LE, 48000, 1}, 1000, 1.0);
    // Frames of the 48 kHz source, in 16 kHz samples.
    const auto dropped = [&] { return microphone.droppedFrames() / 3 + delivery->droppedSampleBytes(1) / 2; };
    ASSERT_TRUE(runUntil([&] { return toneAccountedFor(dropped()); }, toneLimit)) << progress(dropped());
    microphone.stop();
    // Buffers that came while an earlier one still waited or was encoded: joined here,
    // where a rule of dropping them would have left gaps.
    std::cout << "microphone buffers: " << microphone.receivedBuffers() << " received, " << microphone.joinedBuffers()
              << " joined to a waiting one\n";

    for (const Bytes& p : packets) ASSERT_EQ(p[0], 1);
    const auto tone = toneSamples();
    expectToneLength(dropped());
    if (dropped() == 0) {
        EXPECT_NEAR(test::zeroCrossingFrequency(tone, 16000), 1000.0, 2.0);
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(PulseFixture, MicrophoneNeedsARealDefaultSource) {
    ASSERT_EQ(server.pactl({"set-default-source", "test_sink.monitor"}), 0);
    PulseMicrophoneSource source(server.settings());
    EXPECT_EQ(exceptionText([&] { source.start({}); }), "No microphone input is available.");
}

TEST_F(PulseFixture, MicrophoneReportsAChangedDefaultSourceOnce) {
    MicrophoneCapture microphone(
        std::make_unique<PulseMicrophoneSource>(server.settings()), [](Bytes, ContinuousClock::time_point) {},
        failureToMain());
    microphone.start();
    ASSERT_EQ(server.pactl({"set-default-source", "mic_feed.monitor"}), 0);
    ASSERT_TRUE(runUntil([&] { return !failures.empty(); }));
    ASSERT_EQ(server.pactl({"set-default-source", "test_mic"}), 0);  // a second change
    runFor(200ms);
    microphone.stop();
    main.restart();
    main.poll();
    EXPECT_EQ(failures, std::vector<std::string>{"The microphone configuration changed."});
}

TEST_F(PulseFixture, MicrophoneReportsItsSourceGoingAway) {
    MicrophoneCapture microphone(
        std::make_unique<PulseMicrophoneSource>(server.settings()), [](Bytes, ContinuousClock::time_point) {},
        failureToMain());
    microphone.start();
    ASSERT_EQ(server.pactl({"unload-module", "module-remap-source"}), 0);
    ASSERT_TRUE(runUntil([&] { return !failures.empty(); }));
    microphone.stop();
    EXPECT_EQ(failures, std::vector<std::string>{"The microphone configuration changed."});
}

TEST_F(PulseFixture, StoppedServerEndsBothRecordings) {
    auto output = std::make_shared<SystemAudioOutput>(delivery, [](const std::string&) {});
    PulseSystemSoundRecorder recorder(server.settings());
    recorder.start(
        48000, 2, [output](const AudioSample& sample) { output->didOutputAudioSample(sample); }, failureToMain());
    MicrophoneCapture microphone(
        std::make_unique<PulseMicrophoneSource>(server.settings()), [](Bytes, ContinuousClock::time_point) {},
        failureToMain());
    microphone.start();

    server.kill();
    ASSERT_TRUE(runUntil([&] { return failures.size() >= 2; }));
    recorder.stop();
    microphone.stop();
    std::sort(failures.begin(), failures.end());
    EXPECT_TRUE(failures[0].starts_with("System sound recording failed: ")) << failures[0];
    EXPECT_TRUE(failures[1].starts_with("The microphone stopped: PulseAudio ")) << failures[1];
}

TEST(PulseWithoutServer, ConnectingFailsNamingPulseAudio) {
    PulseSettings settings;
    settings.server = "unix:/nonexistent/vantorel/pulse/native";
    PulseSystemSoundRecorder recorder(settings);
    EXPECT_EQ(exceptionText([&] {
                  recorder.start(
                      48000, 2, [](const AudioSample&) {}, [](const std::string&) {});
              }),
              "Could not connect to PulseAudio: Connection refused.");
    PulseMicrophoneSource source(settings);
    EXPECT_EQ(exceptionText([&] { source.start({}); }), "Could not connect to PulseAudio: Connection refused.");
}

}  // namespace
}  // namespace vantorel
