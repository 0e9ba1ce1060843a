// The whole sound path with real servers: a private Xvfb for the screen stream and a private
// PulseAudio for system sound and the microphone, driven through CaptureController.
#include "app/capture/controller/CaptureController.h"
#include "app/capture/controller/FakeDisplayChooser.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/capture/sound/pulse/PulseMicrophoneSource.h"
#include "app/capture/sound/pulse/PulseSystemSoundRecorder.h"
#include "core/wire/AccessUnit.h"
#include "tests/audio/ToneAnalysis.h"
#include "tests/capture/MainLoop.h"
#include "tests/support/PulsePlayer.h"
#include "tests/support/PulseServer.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <memory>
#include <span>
#include <thread>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Failure = std::pair<std::optional<std::uint8_t>, std::string>;

TEST(SoundCaptureEndToEnd, SystemSoundFlowsAndAStoppedServerLeavesVideoRunning) {
    // The servers are declared first and so destroyed last: the platform, the controller and the
    // player thread below all work with their addresses, and leave before them even when an ASSERT
    // returns early.
    test::PulseServer pulse;
    test::XvfbServer xvfb(test::XvfbServer::Options{640, 480, {}});
    test::MainLoop loop;
    auto platform =
        std::make_shared<X11ScreenCapture>(xvfb.displayName(), PulseSystemSoundRecorder::factory(pulse.settings()));
    CaptureController::Settings settings;
    settings.microphone = PulseMicrophoneSource::factory(pulse.settings());
    auto controller =
        CaptureController::create(loop.executor(), platform, std::make_shared<FakeDisplayChooser>(), settings);

    std::vector<Bytes> video;
    std::vector<Bytes> audio;
    // Two separate records: a lost sound source may add to audioFailures, while failures has to
    // stay empty to the end, which shows that the loss of sound never became a failure of the
    // whole capture.
    std::vector<std::exception_ptr> failures;
    std::vector<Failure> audioFailures;
    controller->onVideo = [&](Bytes bytes, ContinuousClock::time_point) -> asio::awaitable<void> {
        video.push_back(std::move(bytes));
        co_return;
    };
    controller->onAudio = [&](Bytes bytes, ContinuousClock::time_point) { audio.push_back(std::move(bytes)); };
    controller->onFailure = [&](std::exception_ptr error) { failures.push_back(error); };
    controller->onAudioFailure = [&](std::optional<std::uint8_t> source, std::string message) {
        audioFailures.emplace_back(source, std::move(message));
    };

    // Each step needs the one before it, so an error text stops the test here instead of showing
    // up later as a wait that runs out.
    ASSERT_EQ(loop.await([&] { return controller->chooseDisplay(nullptr); })->errorText(), "");
    ASSERT_EQ(loop.await([&] { return controller->start(nullptr); })->errorText(), "");
    ASSERT_EQ(loop.await([&] { return controller->enableAudio(true, true); })->errorText(), "");
    ASSERT_TRUE(loop.runUntil([&] { return controller->isMicrophoneEnabled() && !video.empty(); }, 20s));

    // A tone played into the default output arrives as system-sound packets at 16 kHz.
    std::jthread player([&] {
        // The tone is 48,000 frames at 48 kHz, one second, and the buffer of 1500 ms takes it
        // whole, so a late write cannot tear a gap into it.
        test::PulsePlayer play(pulse.address(), "test_sink", pa_sample_spec{PA_SAMPLE_S16LE, 48000, 2}, 1500ms);
        play.write(test::makeTone(PcmFormat{SampleType::int16, 48000, 2}, 48000, 440, 0.5));
        play.drain();
    });
    // Rebuilds one source's tone from all packets so far, on each poll. Only the silence at both
    // ends is cut: quiet samples at the sine's zero crossings lie between loud ones and stay, so
    // the length can be compared with the played second.
    auto toneOf = [&](std::uint8_t source) {
        std::vector<Bytes> mine;
        std::copy_if(audio.begin(), audio.end(), std::back_inserter(mine),
                     [source](const Bytes& p) { return p[0] == source; });
        auto samples = test::samplesOf(mine);
        const auto loud = [](std::int16_t s) { return std::abs(s) > 3000; };
        const auto begin = std::find_if(samples.begin(), samples.end(), loud);
        // base() of the reverse iterator points just past the last loud sample. With no loud
        // sample, begin is samples.end() and end is samples.begin(), so the comparison below
        // yields an empty tone instead of an invalid range.
        const auto end = std::find_if(samples.rbegin(), samples.rend(), loud).base();
        return begin < end ? std::vector<std::int16_t>(begin, end) : std::vector<std::int16_t>{};
    };
    // 48,000 frames at 48 kHz become 16,000 samples at 16 kHz. The wait ends a little below that,
    // so the last packets may still be on their way; the join and the extra 200 ms let them arrive
    // before the length is checked.
    ASSERT_TRUE(loop.runUntil([&] { return toneOf(0).size() > 15500; }, 20s));
    player.join();
    loop.runFor(200ms);
    const auto tone = toneOf(0);
    EXPECT_NEAR(static_cast<double>(tone.size()), 16000.0, 400.0);
    EXPECT_NEAR(test::zeroCrossingFrequency(tone, 16000), 440.0, 1.5);
    EXPECT_TRUE(std::any_of(audio.begin(), audio.end(), [](const Bytes& p) { return p[0] == 1; }))
        << "the (silent) microphone sends too";
    // Nothing may have failed so far, or the count of two awaited after the kill would be reached
    // too early.
    ASSERT_TRUE(audioFailures.empty()) << audioFailures[0].second;

    // The sound server goes away: system sound stops the stream with the system-audio error,
    // the controller restarts video alone, and video keeps coming.
    const std::size_t framesBefore = video.size();
    pulse.kill();
    ASSERT_TRUE(loop.runUntil([&] { return audioFailures.size() == 2; }, 20s));
    // The two sources fail in no fixed order. Pairs sort by source first, so system sound (0)
    // comes before the microphone (1); a failure without a source would sort ahead of both and
    // fail the next check.
    std::sort(audioFailures.begin(), audioFailures.end());
    EXPECT_EQ(audioFailures[0], (Failure{0, "System audio capture failed."}));
    EXPECT_EQ(audioFailures[1].first, 1);
    EXPECT_TRUE(audioFailures[1].second.starts_with("The microphone stopped: PulseAudio ")) << audioFailures[1].second;
    // Counted from before the kill: with 10 packets then, the wait ends at 12.
    ASSERT_TRUE(loop.runUntil([&] { return video.size() > framesBefore + 1; }, 20s));
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(controller->isCapturing());
    EXPECT_FALSE(controller->configuration()->capturesAudio);
    // Only packets since the kill are searched, as the first start has a keyframe of its own. A
    // decoder can take up the restarted stream only from a keyframe.
    const bool keyAfterRestart = std::any_of(video.begin() + static_cast<std::ptrdiff_t>(framesBefore), video.end(),
                                             [](const Bytes& au) { return wire::isKeyframe(au) == true; });
    EXPECT_TRUE(keyAfterRestart);

    // The callbacks write to vectors declared after the controller, which are destroyed before it,
    // so the capture has to end first.
    loop.await([&] { return controller->stop(); });
}

// With the Opus codec the same path sends 20 ms Opus packets: libopus decodes the system
// sound's packets back to the tone played into PulseAudio, the microphone's come as Opus
// too, and after the switch back to PCM the packets are PCM again.
TEST(SoundCaptureEndToEnd, SystemSoundAsOpusDecodesBackToTheTone) {
    test::PulseServer pulse;
    test::XvfbServer xvfb(test::XvfbServer::Options{320, 240, {}});
    test::MainLoop loop;
    auto platform =
        std::make_shared<X11ScreenCapture>(xvfb.displayName(), PulseSystemSoundRecorder::factory(pulse.settings()));
    CaptureController::Settings settings;
    settings.microphone = PulseMicrophoneSource::factory(pulse.settings());
    auto controller =
        CaptureController::create(loop.executor(), platform, std::make_shared<FakeDisplayChooser>(), settings);
    std::vector<Bytes> audio;
    std::vector<Failure> audioFailures;
    controller->onVideo = [](Bytes, ContinuousClock::time_point) -> asio::awaitable<void> { co_return; };
    controller->onAudio = [&](Bytes bytes, ContinuousClock::time_point) { audio.push_back(std::move(bytes)); };
    controller->onAudioFailure = [&](std::optional<std::uint8_t> source, std::string message) {
        audioFailures.emplace_back(source, std::move(message));
    };
    // Set before the sound starts, because the check for system sound as PCM further down covers
    // every packet since the beginning.
    controller->setAudioCodec(AudioCodec::opus);
    ASSERT_EQ(loop.await([&] { return controller->chooseDisplay(nullptr); })->errorText(), "");
    ASSERT_EQ(loop.await([&] { return controller->start(nullptr); })->errorText(), "");
    ASSERT_EQ(loop.await([&] { return controller->enableAudio(true, true); })->errorText(), "");
    ASSERT_TRUE(loop.runUntil([&] { return controller->isMicrophoneEnabled(); }, 20s));

    std::jthread player([&] {
        test::PulsePlayer play(pulse.address(), "test_sink", pa_sample_spec{PA_SAMPLE_S16LE, 48000, 2}, 1500ms);
        play.write(test::makeTone(PcmFormat{SampleType::int16, 48000, 2}, 48000, 440, 0.5));
        play.drain();
    });
    int error = 0;
    // One decoder serves the whole stream: Opus carries state from frame to frame, so each packet
    // must go through it once and in order.
    std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> decoder(opus_decoder_create(16000, 1, &error),
                                                                 opus_decoder_destroy);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<std::int16_t> decoded;
    std::size_t opusSeen = 0;
    std::size_t decodedUpTo = 0;
    // Decodes only what arrived since the last call; decodedUpTo keeps the place between polls.
    auto decodeNew = [&] {
        for (; decodedUpTo < audio.size(); ++decodedUpTo) {
            const Bytes& p = audio[decodedUpTo];
            // 0x80 is the Opus flag with source 0. The microphone's 0x81 packets are skipped,
            // since a second stream would disturb the decoder's state.
            if (p[0] != 0x80) continue;
            ++opusSeen;
            EXPECT_TRUE(wire::isOpusAudioPacket(p)) << p.size() << " bytes";
            // 20 ms at 16 kHz are 320 samples.
            std::vector<std::int16_t> frame(320);
            const int n =
                opus_decode(decoder.get(), p.data() + 1, static_cast<opus_int32>(p.size() - 1), frame.data(), 320, 0);
            ASSERT_EQ(n, 320);
            decoded.insert(decoded.end(), frame.begin(), frame.end());
        }
    };
    const auto loud = [](std::int16_t s) { return std::abs(s) > 3000; };
    // From the first loud sample to the last.
    auto toneLength = [&] {
        const auto first = std::find_if(decoded.begin(), decoded.end(), loud);
        const auto last = std::find_if(decoded.rbegin(), decoded.rend(), loud).base();
        return first < last ? last - first : 0;
    };
    ASSERT_TRUE(loop.runUntil(
        [&] {
            decodeNew();
            return toneLength() > 15500;
        },
        20s))
        << opusSeen << " Opus packets, a tone of " << toneLength() << " samples";
    player.join();
    loop.runFor(200ms);
    // The packets of the last 200 ms are only collected so far; without this call the end of the
    // tone would be missing.
    decodeNew();
    const auto begin = std::find_if(decoded.begin(), decoded.end(), loud);
    const auto end = std::find_if(decoded.rbegin(), decoded.rend(), loud).base();
    // The span points into decoded, so nothing may be appended while it is used. The wait above
    // guarantees a loud sample, so begin can be dereferenced.
    const std::span<const std::int16_t> tone(&*begin, static_cast<std::size_t>(end - begin));
    EXPECT_NEAR(static_cast<double>(tone.size()), 16000.0, 400.0);
    EXPECT_NEAR(test::zeroCrossingFrequency(tone, 16000), 440.0, 1.5);
    EXPECT_TRUE(std::none_of(audio.begin(), audio.end(), [](const Bytes& p) { return p[0] == 0; }))
        << "no system sound as PCM";
    EXPECT_TRUE(std::any_of(audio.begin(), audio.end(), [](const Bytes& p) { return p[0] == 0x81; }))
        << "the (silent) microphone as Opus";

    // Back to PCM: the packets that follow are PCM from both sources.
    controller->setAudioCodec(AudioCodec::pcm);
    // The loop does not run between the switch and this line, so packets from this index on were
    // delivered after the switch.
    const std::size_t switched = audio.size();
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return std::count_if(audio.begin() + static_cast<std::ptrdiff_t>(switched), audio.end(),
                                 [](const Bytes& p) { return p[0] == 0 || p[0] == 1; }) >= 4;
        },
        20s))
        << [&] {
               // Built only when the wait fails. Each packet is listed as first byte and size: a
               // microphone Opus packet of 60 bytes reads 129/60.
               std::string s = std::to_string(audio.size() - switched) + " packets after the switch:";
               for (std::size_t i = switched; i < audio.size(); ++i)
                   s += " " + std::to_string(audio[i][0]) + "/" + std::to_string(audio[i].size());
               return s;
           }();
    // Opus packets may still come first after the switch, so the check starts at the first packet
    // without the 0x80 bit. The order 0x80, 0x81, 0, 1 passes; an Opus packet after a PCM one does
    // not. The wait above ensures that the range is not empty.
    const auto firstPcm = std::find_if(audio.begin() + static_cast<std::ptrdiff_t>(switched), audio.end(),
                                       [](const Bytes& p) { return !(p[0] & 0x80); });
    EXPECT_TRUE(std::all_of(firstPcm, audio.end(), [](const Bytes& p) { return wire::isPcmAudioPacket(p); }));
    EXPECT_TRUE(audioFailures.empty());
    loop.await([&] { return controller->stop(); });
}

}  // namespace
}  // namespace vantorel
