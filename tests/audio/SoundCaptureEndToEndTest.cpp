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

#include <algorithm>
#include <thread>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Failure = std::pair<std::optional<std::uint8_t>, std::string>;

// Both servers are declared first so that they outlive the loop and the controller. The order of
// calls matters: a display must be chosen before start, and sound is switched on only once the
// stream runs.
TEST(SoundCaptureEndToEnd, SystemSoundFlowsAndAStoppedServerLeavesVideoRunning) {
    test::PulseServer pulse;
    test::XvfbServer xvfb(test::XvfbServer::Options{640, 480, {}});
    test::MainLoop loop;
    auto platform =
        std::make_shared<X11ScreenCapture>(xvfb.displayName(), PulseSystemSoundRecorder::factory(pulse.settings()));
    CaptureController::Settings settings;
    settings.microphone = PulseMicrophoneSource::factory(pulse.settings());
    auto controller =
        CaptureController::create(loop.executor(), platform, std::make_shared<FakeDisplayChooser>(), settings);

    // The callbacks below write to these vectors by reference, and the vectors are destroyed
    // before the controller, so the test has to stop the controller before it returns.
    std::vector<Bytes> video;
    std::vector<Bytes> audio;
    std::vector<std::exception_ptr> failures;
    std::vector<Failure> audioFailures;
    controller->onVideo = [&](Bytes bytes, ContinuousClock::time_point) -> asio::awaitable<void> {
        video.push_back(std::move(bytes));
        // The co_return is what makes this lambda a coroutine, as the awaitable return type
        // requires.
        co_return;
    };
    controller->onAudio = [&](Bytes bytes, ContinuousClock::time_point) { audio.push_back(std::move(bytes)); };
    controller->onFailure = [&](std::exception_ptr error) { failures.push_back(error); };
    controller->onAudioFailure = [&](std::optional<std::uint8_t> source, std::string message) {
        audioFailures.emplace_back(source, std::move(message));
    };

    ASSERT_EQ(loop.await([&] { return controller->chooseDisplay(nullptr); })->errorText(), "");
    ASSERT_EQ(loop.await([&] { return controller->start(nullptr); })->errorText(), "");
    ASSERT_EQ(loop.await([&] { return controller->enableAudio(true, true); })->errorText(), "");
    // Sound and video must both be under way before the tone is played, so that the later loss of
    // the sound server hits running streams.
    ASSERT_TRUE(loop.runUntil([&] { return controller->isMicrophoneEnabled() && !video.empty(); }, 20s));

    // A tone played into the default output arrives as system-sound packets at 16 kHz.
    std::jthread player([&] {
        // Playing on a second thread leaves this one free to run the loop that receives the
        // packets. The tone is 48000 frames at 48 kHz, so one second, which should come out as
        // 16000 samples at 16 kHz.
        test::PulsePlayer play(pulse.address(), "test_sink", pa_sample_spec{PA_SAMPLE_S16LE, 48000, 2}, 1500ms);
        play.write(test::makeTone(PcmFormat{SampleType::int16, 48000, 2}, 48000, 440, 0.5));
        play.drain();
    });
    // Joins the packets whose first byte is the given source tag and cuts the quiet off both ends.
    // A tone of amplitude 0.5 peaks near 16384, well above the threshold of 3000.
    auto toneOf = [&](std::uint8_t source) {
        std::vector<Bytes> mine;
        std::copy_if(audio.begin(), audio.end(), std::back_inserter(mine),
                     [source](const Bytes& p) { return p[0] == source; });
        auto samples = test::samplesOf(mine);
        const auto loud = [](std::int16_t s) { return std::abs(s) > 3000; };
        const auto begin = std::find_if(samples.begin(), samples.end(), loud);
        // The base of the reverse iterator lies one past the last loud sample. With no loud sample
        // at all, begin is the end of the samples and end is their start, so the result is empty.
        const auto end = std::find_if(samples.rbegin(), samples.rend(), loud).base();
        return begin < end ? std::vector<std::int16_t>(begin, end) : std::vector<std::int16_t>{};
    };
    // The limit sits a little under the expected 16000 so that a few samples lost at the edges do
    // not hang the wait. The join and the extra 200 ms let the tail arrive before the length is
    // measured.
    ASSERT_TRUE(loop.runUntil([&] { return toneOf(0).size() > 15500; }, 20s));
    player.join();
    loop.runFor(200ms);
    const auto tone = toneOf(0);
    EXPECT_NEAR(static_cast<double>(tone.size()), 16000.0, 400.0);
    EXPECT_NEAR(test::zeroCrossingFrequency(tone, 16000), 440.0, 1.5);
    EXPECT_TRUE(std::any_of(audio.begin(), audio.end(), [](const Bytes& p) { return p[0] == 1; }))
        << "the (silent) microphone sends too";
    ASSERT_TRUE(audioFailures.empty()) << audioFailures[0].second;

    // The sound server goes away: system sound stops the stream with the system-audio error,
    // the controller restarts video alone, and video keeps coming.
    const std::size_t framesBefore = video.size();
    pulse.kill();
    // One failure is expected for each source, and they may come in either order. Sorting puts
    // source 0, system sound, ahead of source 1, the microphone.
    ASSERT_TRUE(loop.runUntil([&] { return audioFailures.size() == 2; }, 20s));
    std::sort(audioFailures.begin(), audioFailures.end());
    EXPECT_EQ(audioFailures[0], (Failure{0, "System audio capture failed."}));
    EXPECT_EQ(audioFailures[1].first, 1);
    EXPECT_TRUE(audioFailures[1].second.starts_with("The microphone stopped: PulseAudio ")) << audioFailures[1].second;
    // Asks for at least two further frames, because a single one could still stem from before the
    // kill.
    ASSERT_TRUE(loop.runUntil([&] { return video.size() > framesBefore + 1; }, 20s));
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(controller->isCapturing());
    EXPECT_FALSE(controller->configuration()->capturesAudio);
    // Searches all frames since the kill, since the old stream may have delivered some before the
    // restart. Comparing the optional with true also rules out units for which no answer is given.
    const bool keyAfterRestart = std::any_of(video.begin() + static_cast<std::ptrdiff_t>(framesBefore), video.end(),
                                             [](const Bytes& au) { return wire::isKeyframe(au) == true; });
    EXPECT_TRUE(keyAfterRestart);

    loop.await([&] { return controller->stop(); });
}

}  // namespace
}  // namespace vantorel
