// The sound half of CaptureController with a fake screen stream, a fake microphone source and
// a fake permission answer.
#include "app/capture/CaptureError.h"
#include "app/capture/controller/CaptureController.h"
#include "app/capture/controller/FakeDisplayChooser.h"
#include "app/capture/screen/FakeScreenCapture.h"
#include "app/capture/screen/FrameGenerator.h"
#include "app/capture/screen/StreamError.h"
#include "app/capture/sound/FakeMicrophoneAccess.h"
#include "app/capture/sound/FakeMicrophoneSource.h"
#include "core/wire/AccessUnit.h"
#include "tests/audio/ToneAnalysis.h"
#include "tests/capture/MainLoop.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Compared character for character with the message reported when access is refused, so a change
// to the controller's wording has to be made here too.
constexpr const char* permissionText =
    "Microphone permission is required. Allow microphone access in your desktop's privacy settings.";

using Failure = std::pair<std::optional<std::uint8_t>, std::string>;

// 10 ms of a 48 kHz stereo 16-bit tone, as the stream delivers system sound.
struct SystemBlock {
    // 480 frames at 48 kHz last 10 ms; with two channels of two bytes each that is 480 * 2 * 2 =
    // 1,920 bytes.
    std::vector<std::byte> bytes = test::makeTone(PcmFormat{SampleType::int16, 48000, 2}, 480, 1000, 0.5);
    // The sample borrows this block's bytes through a span, so the block must outlive every use of
    // the sample. Rate and channel count are not set here and stay at AudioSample's defaults.
    AudioSample sample() const {
        AudioSample s;
        s.format = AudioSampleFormat::signed16;
        // Must match the frame count given to makeTone above, or the byte span and the frame count
        // disagree.
        s.frameCount = 480;
        s.bytes = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        return s;
    }
};

// 10 ms of microphone audio at 16 kHz mono.
struct MicrophoneBlock {
    std::vector<std::byte> bytes = test::makeTone(PcmFormat{SampleType::int16, 16000, 1}, 160, 500, 0.5);
    // 160 frames at 16 kHz are 10 ms. The count repeats the one given to makeTone and has to
    // change with it.
    PcmBuffer buffer() const { return PcmBuffer{{SampleType::int16, 16000, 1}, bytes, 160}; }
};

// Runs a real CaptureController on the test's own loop. The fixture keeps shared handles to the
// fakes it passes in, so a test can script a failure beforehand and inspect the fake afterwards,
// while the controller's four callbacks record what came out in plain vectors. Sources are tagged
// 0 for system sound and 1 for the microphone throughout.
class CaptureControllerAudioTest : public testing::Test {
protected:
    test::MainLoop loop;
    std::shared_ptr<FakeScreenCapture> platform = std::make_shared<FakeScreenCapture>();
    std::shared_ptr<FakeMicrophoneSource::Control> microphone = std::make_shared<FakeMicrophoneSource::Control>();
    std::shared_ptr<FakeMicrophoneAccess> access = std::make_shared<FakeMicrophoneAccess>();
    std::shared_ptr<CaptureController> controller;
    std::vector<Bytes> video;
    std::vector<Bytes> audio;
    std::vector<std::exception_ptr> failures;
    std::vector<Failure> audioFailures;

    // The callbacks are installed before any test calls start(), so no early packet or failure
    // goes unrecorded.
    void SetUp() override {
        platform->content.displays = {DisplayInfo{7, 1280, 720, "MAIN"}};
        platform->content.applications = {{getpid()}};
        CaptureController::Settings settings;
        // The factory is bound to the shared control block, which is how a test can later deliver
        // to, or fail, a source that the controller creates by itself.
        settings.microphone = FakeMicrophoneSource::factory(microphone);
        settings.microphoneAccess = access;
        controller =
            CaptureController::create(loop.executor(), platform, std::make_shared<FakeDisplayChooser>(), settings);
        // The handler finishes without suspending, so the test adds no back pressure to the video
        // path.
        controller->onVideo = [this](Bytes bytes, ContinuousClock::time_point) -> asio::awaitable<void> {
            video.push_back(std::move(bytes));
            co_return;
        };
        controller->onAudio = [this](Bytes bytes, ContinuousClock::time_point) { audio.push_back(std::move(bytes)); };
        controller->onFailure = [this](std::exception_ptr error) { failures.push_back(error); };
        controller->onAudioFailure = [this](std::optional<std::uint8_t> source, std::string message) {
            audioFailures.emplace_back(source, std::move(message));
        };
    }
    // Waits for the stop to finish while the fixture is still whole, because the callbacks capture
    // `this` and write to its vectors. Tests that already stopped the controller stop it a second
    // time here.
    void TearDown() override {
        loop.await([this] { return controller->stop(); });
    }

    // An empty errorText() means the call succeeded. A failed ASSERT in this helper leaves the
    // helper alone; the calling test carries on.
    void start() {
        ASSERT_EQ(loop.await([this] { return controller->chooseDisplay(nullptr); })->errorText(), "");
        ASSERT_EQ(loop.await([this] { return controller->start(nullptr); })->errorText(), "");
    }
    // Passes both switches in one call, so enable(false, true) asks for the microphone with system
    // sound off.
    void enable(bool system, bool mic) {
        ASSERT_EQ(loop.await([=, this] { return controller->enableAudio(system, mic); })->errorText(), "");
        loop.runFor(20ms);  // the microphone starts in a task of its own
    }
    // Takes 0 or 1 for one source; std::nullopt names no single source and is used to end sound as
    // a whole.
    void stopAudio(std::optional<std::uint8_t> source) {
        ASSERT_EQ(loop.await([=, this] { return controller->stopAudio(source); })->errorText(), "");
    }
    // Looks up the newest stream on each call, so after a recovery it returns the replacement. A
    // test that still needs the earlier stream must hold its own pointer.
    std::shared_ptr<FakeScreenStream> stream() { return platform->lastStream(); }
    // Returns false when no audio output is attached. The block lives on the stack for the whole
    // call, which keeps the borrowed bytes valid; the resulting packet reaches `audio` later, once
    // the loop runs.
    bool deliverSystem() {
        if (stream()->audioOutputs.empty()) return false;
        SystemBlock block;
        stream()->audioOutputs[0]->didOutputAudioSample(block.sample());
        return true;
    }
    // The first byte of a packet is compared whole with the tag, so a packet whose source byte
    // also carries the 0x80 Opus flag is not counted.
    std::size_t countFrom(std::uint8_t source) const {
        return static_cast<std::size_t>(
            std::count_if(audio.begin(), audio.end(), [source](const Bytes& p) { return p[0] == source; }));
    }
};

// start() is not called, so there is no stream to attach sound to. The request must be dropped
// before the user is asked for permission, and without being reported as a failure.
TEST_F(CaptureControllerAudioTest, EnablingWithoutAStreamDoesNothing) {
    enable(true, true);
    EXPECT_FALSE(controller->isSystemAudioEnabled());
    EXPECT_FALSE(controller->isMicrophoneEnabled());
    EXPECT_EQ(access->requests, 0);
    EXPECT_EQ(microphone->starts(), 0);
    EXPECT_TRUE(audioFailures.empty());
}

TEST_F(CaptureControllerAudioTest, BothSourcesReachOnAudioWithTheirTags) {
    start();
    enable(true, true);
    // Switching system sound on takes two steps on the stream: one output is attached, and the
    // running stream is reconfigured to capture audio.
    ASSERT_EQ(stream()->audioOutputs.size(), 1u);
    ASSERT_FALSE(stream()->updates.empty());
    EXPECT_TRUE(stream()->updates.back().capturesAudio);
    EXPECT_TRUE(controller->configuration()->capturesAudio);
    EXPECT_EQ(access->requests, 1);
    ASSERT_TRUE(microphone->isRecording());

    ASSERT_TRUE(deliverSystem());
    MicrophoneBlock block;
    ASSERT_TRUE(microphone->deliver(block.buffer()));
    // Packets are handed over through the loop, so the test waits for at least one of each tag
    // instead of checking straight after delivery.
    ASSERT_TRUE(loop.runUntil([&] { return countFrom(0) > 0 && countFrom(1) > 0; }, 10s));
    EXPECT_TRUE(audioFailures.empty());
}

TEST_F(CaptureControllerAudioTest, MicrophoneAloneLeavesTheStreamsSoundOffAndAsksForAccess) {
    start();
    // Set before enabling, since the answer is read when the controller asks.
    access->granted = false;
    enable(false, true);
    // The microphone does not come from the screen stream, so neither a reconfiguration nor an
    // output may appear on it.
    EXPECT_TRUE(stream()->updates.empty());
    EXPECT_TRUE(stream()->audioOutputs.empty());
    EXPECT_EQ(access->requests, 1);
    ASSERT_TRUE(loop.runUntil([&] { return !audioFailures.empty(); }));
    EXPECT_EQ(audioFailures, (std::vector<Failure>{{1, permissionText}}));
    EXPECT_FALSE(controller->isMicrophoneEnabled());
    EXPECT_EQ(microphone->starts(), 0);
}

// Part of the failure table: each failure is reported once with its source and switches that
// source off; the other source goes on.
struct EnableFailureCase {
    const char* name;
    // Runs after the capture has started and before sound is enabled, so the fault hits the
    // enabling step and not the start.
    std::function<void(FakeScreenStream&, FakeMicrophoneSource::Control&)> prepare;
    // The source tag and exact message of the single report that is expected.
    Failure expected;
    // The two flags give the state after the failure: the failing source is off and the other one
    // on.
    bool systemOn;
    bool microphoneOn;
};

class CaptureControllerEnableFailure : public CaptureControllerAudioTest,
                                       public testing::WithParamInterface<EnableFailureCase> {};

TEST_P(CaptureControllerEnableFailure, ReportsOnceAndSwitchesOnlyThatSourceOff) {
    start();
    GetParam().prepare(*stream(), *microphone);
    enable(true, true);
    ASSERT_TRUE(loop.runUntil([&] { return !audioFailures.empty(); }));
    // Leaves time for a second report to arrive; comparing the whole vector afterwards is what
    // proves there was just one.
    loop.runFor(50ms);
    EXPECT_EQ(audioFailures, std::vector<Failure>{GetParam().expected});
    EXPECT_EQ(controller->isSystemAudioEnabled(), GetParam().systemOn);
    EXPECT_EQ(controller->isMicrophoneEnabled(), GetParam().microphoneOn);
    EXPECT_EQ(microphone->isRecording(), GetParam().microphoneOn);
    // The stream's audio setting follows system sound alone. With the microphone on and system
    // sound failed it must be false.
    EXPECT_EQ(controller->configuration()->capturesAudio, GetParam().systemOn);
    // A sound failure goes to onAudioFailure and must not end the capture or reach onFailure.
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(controller->isCapturing());
}

// The first two rows break the two steps of switching system sound on, attaching the output and
// reconfiguring the stream; the third breaks the microphone. The row's name becomes part of the
// test name, so it must be unique and made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Table, CaptureControllerEnableFailure,
                         testing::Values(EnableFailureCase{"addingTheOutputFails",
                                                           [](FakeScreenStream& s, FakeMicrophoneSource::Control&) {
                                                               s.addOutputResult =
                                                                   make_error_code(StreamError::alreadyRunning);
                                                           },
                                                           {0, "The screen stream is already running."},
                                                           false,
                                                           true},
                                         EnableFailureCase{"reconfiguringFails",
                                                           [](FakeScreenStream& s, FakeMicrophoneSource::Control&) {
                                                               s.updateResult = make_error_code(
                                                                   StreamError::audioCaptureFailedToStart);
                                                           },
                                                           {0, "System audio capture could not start."},
                                                           false,
                                                           true},
                                         EnableFailureCase{"microphoneCannotStart",
                                                           [](FakeScreenStream&, FakeMicrophoneSource::Control& m) {
                                                               m.failNextStart("No microphone input is available.");
                                                           },
                                                           {1, "No microphone input is available."},
                                                           true,
                                                           false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureControllerAudioTest, AMicrophoneFailingTwiceIsReportedOnce) {
    start();
    enable(false, true);
    ASSERT_TRUE(microphone->fail("The microphone configuration changed."));
    // Follows the first failure before the loop runs again, so it can arrive while that report is
    // still pending. Its result is left unchecked because the source may already be gone.
    microphone->fail("The microphone configuration changed.");
    ASSERT_TRUE(loop.runUntil([&] { return !audioFailures.empty(); }));
    loop.runFor(50ms);
    EXPECT_EQ(audioFailures, (std::vector<Failure>{{1, "The microphone configuration changed."}}));
    EXPECT_FALSE(microphone->isRecording());
    EXPECT_FALSE(controller->isMicrophoneEnabled());
}

TEST_F(CaptureControllerAudioTest, ASystemConversionFailureSwitchesSystemSoundOff) {
    start();
    enable(true, true);
    AudioSample empty;  // no frames: the output cannot convert it
    stream()->audioOutputs[0]->didOutputAudioSample(empty);
    ASSERT_TRUE(loop.runUntil([&] { return !audioFailures.empty(); }));
    EXPECT_EQ(audioFailures, (std::vector<Failure>{{0, "The system audio buffer is invalid."}}));
    EXPECT_FALSE(controller->isSystemAudioEnabled());
    // The failure has to undo both enabling steps: the output is detached, and the last
    // reconfiguration turns audio capture off.
    EXPECT_TRUE(stream()->audioOutputs.empty());
    EXPECT_FALSE(stream()->updates.back().capturesAudio);
    EXPECT_TRUE(microphone->isRecording());
}

TEST_F(CaptureControllerAudioTest, StoppingOneSourceLeavesTheOther) {
    start();
    enable(true, true);
    stopAudio(1);
    EXPECT_FALSE(microphone->isRecording());
    EXPECT_TRUE(controller->isSystemAudioEnabled());
    EXPECT_TRUE(controller->configuration()->capturesAudio);
    ASSERT_TRUE(deliverSystem());
    ASSERT_TRUE(loop.runUntil([&] { return countFrom(0) > 0; }));

    enable(false, false);  // a fresh delivery with nothing wanted...
    // Ends both sources so that the next enable starts them afresh.
    stopAudio(std::nullopt);
    enable(true, true);
    // Forgets the packets of the first half, so the counts below cover what arrives from here on.
    audio.clear();
    stopAudio(0);
    EXPECT_TRUE(stream()->audioOutputs.empty());
    EXPECT_FALSE(controller->configuration()->capturesAudio);
    EXPECT_TRUE(microphone->isRecording());
    MicrophoneBlock block;
    ASSERT_TRUE(microphone->deliver(block.buffer()));
    ASSERT_TRUE(loop.runUntil([&] { return countFrom(1) > 0; }));
    // No system block was delivered since the clear, so a packet tagged 0 here would be a leftover
    // from before the restart.
    EXPECT_EQ(countFrom(0), 0u);
    EXPECT_TRUE(audioFailures.empty());
}

TEST_F(CaptureControllerAudioTest, DiscardingDropsQueuedAudioAndStopsTheMicrophone) {
    start();
    enable(true, true);
    ASSERT_TRUE(deliverSystem());  // queued, not yet handed over
    // A plain call, not awaited like stopAudio(), and the loop has not run since the delivery, so
    // the packet is still waiting when it is dropped.
    controller->discardAudio();
    loop.runFor(50ms);
    EXPECT_TRUE(audio.empty());
    EXPECT_FALSE(microphone->isRecording());
    EXPECT_EQ(stream()->audioOutputs.size(), 1u) << "discarding leaves the stream's output attached";
}

TEST_F(CaptureControllerAudioTest, SystemAudioStreamStopRecoversVideoAndKeepsTheMicrophone) {
    start();
    FrameGenerator generator(64, 48, 4);
    ScreenSample first;
    first.status = FrameStatus::started;
    first.frame = generator.solid({200, 40, 40});
    stream()->emit(first);
    // The first unit must be out before the stream fails; otherwise the key frame checked later
    // could be the capture's opening one and not the restart's.
    ASSERT_TRUE(loop.runUntil([&] { return video.size() == 1; }));
    enable(true, true);
    // After the recovery stream() returns the replacement, so the failing stream is kept by name.
    auto old = stream();

    old->fail(make_error_code(StreamError::audioCaptureFailed));
    // Recovery means a second stream that is running, not merely created.
    ASSERT_TRUE(loop.runUntil([&] { return platform->streams().size() == 2 && stream()->running; }));
    EXPECT_EQ(audioFailures, (std::vector<Failure>{{0, "System audio capture failed."}}));
    // The replacement is opened without system sound, the part that failed, so video can go on.
    EXPECT_FALSE(stream()->configuration.capturesAudio);
    EXPECT_TRUE(stream()->audioOutputs.empty());
    EXPECT_FALSE(controller->isSystemAudioEnabled());
    EXPECT_TRUE(controller->isMicrophoneEnabled());
    EXPECT_TRUE(failures.empty());

    // Video restarts with a key frame; the microphone still sends. (On a slow machine the old
    // stream's quiet tick may have sent a refresh of the first frame before it stopped.)
    const std::size_t restart = video.size();
    // `restart` is the index of the next unit to come. If the old stream sent one refresh, two
    // units exist, restart is 2 and video[2] is checked, so the refresh is not mistaken for the
    // new stream's first unit.
    ScreenSample next;
    next.status = FrameStatus::started;
    next.frame = generator.solid({40, 200, 40});
    stream()->emit(next);
    MicrophoneBlock block;
    ASSERT_TRUE(microphone->deliver(block.buffer()));
    ASSERT_TRUE(loop.runUntil([&] { return video.size() > restart && countFrom(1) > 0; }));
    EXPECT_EQ(wire::isKeyframe(video[restart]), std::optional<bool>(true)) << "unit " << restart;

    // A second system-audio stop in the same capture ends it.
    stream()->fail(make_error_code(StreamError::audioCaptureFailed));
    ASSERT_TRUE(loop.runUntil([&] { return !failures.empty() && !controller->isCapturing(); }));
    // The second stop is reported through onFailure as the end of the capture, so the list of
    // sound failures does not grow.
    EXPECT_EQ(audioFailures.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(failures[0]), CaptureError);
    EXPECT_FALSE(microphone->isRecording());
}

// One result for the reconfiguration that switches system sound off, and whether the controller is
// expected to replace the stream or end the capture.
struct StopFailureCase {
    const char* name;
    std::error_code error;
    bool recovers;
};

class CaptureControllerStopFailure : public CaptureControllerAudioTest,
                                     public testing::WithParamInterface<StopFailureCase> {};

TEST_P(CaptureControllerStopFailure, SwitchingSystemSoundOffFails) {
    start();
    enable(true, false);
    // Set after enabling, so that the update which turned sound on succeeded and the one made by
    // stopAudio() meets the error.
    stream()->updateResult = GetParam().error;
    // The helper asserts that the call itself reports no error, even though the update fails; the
    // consequence shows up as a new stream or through onFailure.
    stopAudio(0);
    loop.runFor(50ms);
    if (GetParam().recovers) {
        EXPECT_TRUE(failures.empty());
        // The original stream plus its replacement.
        EXPECT_EQ(platform->streams().size(), 2u);
        EXPECT_TRUE(controller->isCapturing());
        EXPECT_TRUE(audioFailures.empty()) << "system sound was already switched off";
    } else {
        ASSERT_EQ(failures.size(), 1u);
        // Wraps the stored exception in an Outcome by hand to reuse errorText() for turning it
        // into a message.
        EXPECT_EQ(test::Outcome({true, failures[0]}).errorText(),
                  "Could not update screen capture settings: The screen stream is not running.");
        EXPECT_FALSE(controller->isCapturing());
    }
}

// A system-audio error leads to a new stream, while any error like notRunning, which concerns the
// stream itself, ends the capture.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureControllerStopFailure,
    testing::Values(StopFailureCase{"systemAudioError", make_error_code(StreamError::audioCaptureFailed), true},
                    StopFailureCase{"otherError", make_error_code(StreamError::notRunning), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureControllerAudioTest, FailuresAfterStopHaveNoEffect) {
    start();
    enable(true, true);
    // Keeps the output alive past the stop, so the test can make the late call that a capture
    // thread might still make.
    std::shared_ptr<AudioSampleOutput> output = stream()->audioOutputs[0];
    loop.await([this] { return controller->stop(); });
    AudioSample empty;
    output->didOutputAudioSample(empty);  // would fail the system source
    // False shows that the fake no longer has a running source to fail.
    EXPECT_FALSE(microphone->fail("late"));
    loop.runFor(50ms);
    EXPECT_TRUE(audioFailures.empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(CaptureControllerAudioTest, AStopWhileAskingForTheMicrophoneStartsNothing) {
    start();
    // Holds the permission request open. enable() still returns, since the microphone is started
    // in a separate task that waits for the answer.
    access->hold = true;
    enable(false, true);
    ASSERT_EQ(access->requests, 1);
    stopAudio(std::nullopt);
    // `granted` is left at its default, under which other tests do get a recording microphone. The
    // absence of a start is therefore due to the stop and not to a refusal.
    access->answer();
    loop.runFor(50ms);
    EXPECT_EQ(microphone->starts(), 0);
    EXPECT_TRUE(audioFailures.empty());
}

}  // namespace
}  // namespace vantorel
