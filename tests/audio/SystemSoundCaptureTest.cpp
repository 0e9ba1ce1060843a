/*
 * Drives the switch between stream configurations and a system sound recorder, with a fake
 * recorder behind it. Applying a configuration starts or stops the recording as needed and returns
 * an error code, so a false result means success. The shared control lets a test deliver samples,
 * make a start fail or end a recording from outside, while counters show what reached the two
 * callbacks.
 */
#include "app/capture/screen/SystemSoundCapture.h"

#include "app/capture/screen/StreamError.h"
#include "app/capture/sound/FakeSystemSoundRecorder.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

struct SystemSoundCaptureFixture : testing::Test {
    // Shared with the recorders that the factory makes, so the test can still ask about starts and
    // stops after a recording has ended.
    std::shared_ptr<FakeSystemSoundRecorder::Control> control = std::make_shared<FakeSystemSoundRecorder::Control>();
    int delivered = 0;
    int failures = 0;
    SystemSoundCapture capture{FakeSystemSoundRecorder::factory(control), [this](const AudioSample&) { ++delivered; },
                               [this] { ++failures; }};

    // 44100 Hz mono differs from the 48000 Hz stereo that the capture controller asks for, so a
    // format fixed in the code instead of taken from the configuration would be noticed.
    static StreamConfiguration withAudio(bool capturesAudio) {
        StreamConfiguration configuration;
        configuration.width = 640;
        configuration.height = 480;
        configuration.capturesAudio = capturesAudio;
        configuration.sampleRate = 44100;
        configuration.channelCount = 1;
        return configuration;
    }
};

TEST_F(SystemSoundCaptureFixture, RecordsOnlyWhileTheConfigurationCapturesAudio) {
    EXPECT_FALSE(capture.apply(withAudio(false)));
    EXPECT_EQ(control->starts(), 0);

    EXPECT_FALSE(capture.apply(withAudio(true)));
    EXPECT_TRUE(capture.isRecording());
    EXPECT_EQ(control->requestedFormat(), std::make_pair(44100, 1));
    EXPECT_FALSE(capture.apply(withAudio(true)));  // already recording: no second start
    EXPECT_EQ(control->starts(), 1);

    EXPECT_TRUE(control->deliver(AudioSample{}));
    EXPECT_EQ(delivered, 1);

    EXPECT_FALSE(capture.apply(withAudio(false)));
    EXPECT_FALSE(capture.isRecording());
    EXPECT_EQ(control->stops(), 1);
    // Once stopped, nothing takes the sample, and deliver reports that with false.
    EXPECT_FALSE(control->deliver(AudioSample{}));
}

TEST_F(SystemSoundCaptureFixture, AStartFailureIsTheAudioStartError) {
    // Only the next start fails. The caller gets the general start error instead of this text, and
    // the same object can then start without being rebuilt.
    control->failNextStart("Could not connect to PulseAudio: Connection refused.");
    const std::error_code error = capture.apply(withAudio(true));
    EXPECT_EQ(error, make_error_code(StreamError::audioCaptureFailedToStart));
    EXPECT_TRUE(isSystemAudioError(error));
    EXPECT_FALSE(capture.isRecording());
    // The next attempt starts afresh.
    EXPECT_FALSE(capture.apply(withAudio(true)));
    EXPECT_TRUE(capture.isRecording());
}

TEST_F(SystemSoundCaptureFixture, ARecordingThatDiesIsReported) {
    ASSERT_FALSE(capture.apply(withAudio(true)));
    EXPECT_TRUE(control->fail("System sound recording failed: Connection terminated."));
    // A recording that dies calls the failure callback once. Calling stop afterwards must still be
    // allowed.
    EXPECT_EQ(failures, 1);
    capture.stop();
    EXPECT_FALSE(control->isRecording());
}

TEST(SystemSoundCaptureWithoutRecorder, CannotStartAudio) {
    // With an empty factory, asking for sound has to give the ordinary start error, not a call
    // through an empty function.
    SystemSoundCapture capture(
        {}, [](const AudioSample&) {}, [] {});
    StreamConfiguration configuration;
    configuration.capturesAudio = true;
    EXPECT_EQ(capture.apply(configuration), make_error_code(StreamError::audioCaptureFailedToStart));
}

}  // namespace
}  // namespace vantorel
