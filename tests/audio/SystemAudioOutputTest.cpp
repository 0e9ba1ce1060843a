/*
 * Feeds hand-made PCM samples into the system sound output and looks at the packets and error
 * texts that come out. Samples go in synchronously, the packets pass through the delivery to its
 * consumer on the io_context, and the tests run that context before they check what was consumed.
 * After a first failure the output must stay silent, both in packets and in further reports.
 */
#include "app/capture/sound/SystemAudioOutput.h"

#include "tests/audio/ToneAnalysis.h"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

namespace vantorel {
namespace {

// The sample only borrows the bytes, so the vector must outlive its use. The frame count follows
// from two bytes per channel: 1920 bytes of stereo are 480 frames, and an empty vector gives 0.
AudioSample int16Sample(const std::vector<std::byte>& bytes, int rate, int channels) {
    AudioSample sample;
    sample.format = AudioSampleFormat::signed16;
    sample.sampleRate = rate;
    sample.channelCount = channels;
    sample.frameCount = bytes.size() / (2 * static_cast<std::size_t>(channels));
    sample.bytes = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return sample;
}

struct SystemAudioOutputFixture : testing::Test {
    boost::asio::io_context main;
    std::vector<Bytes> consumed;
    std::vector<std::string> failures;
    std::shared_ptr<CaptureDelivery> delivery = CaptureDelivery::create(main.get_executor(), [this](auto& batch) {
        for (auto& p : batch) consumed.push_back(std::move(p.bytes));
    });
    // Declared last because it is built from the delivery and its callback writes to failures.
    SystemAudioOutput output{delivery, [this](const std::string& m) { failures.push_back(m); }};
};

TEST_F(SystemAudioOutputFixture, QueuesTag0PacketsOnTheDelivery) {
    const PcmFormat format{SampleType::int16, 48000, 2};
    // Sends 20 chunks of 10 ms. Passing f as the first frame keeps the sine continuous across
    // chunks; restarting it at 0 would only work for frequencies that fit a chunk exactly.
    for (std::uint32_t f = 0; f < 9600; f += 480) {
        const auto bytes = test::makeTone(format, 480, 1000, 0.5, f);
        output.didOutputAudioSample(int16Sample(bytes, 48000, 2));
    }
    main.run();
    ASSERT_FALSE(consumed.empty());
    for (const Bytes& p : consumed) EXPECT_EQ(p[0], 0);
    const auto samples = test::samplesOf(consumed);
    // 9600 frames at 48 kHz become 3200 at 16 kHz, with 64 samples, or 4 ms, of leeway.
    EXPECT_NEAR(static_cast<double>(samples.size()), 3200.0, 64.0);
    EXPECT_NEAR(test::zeroCrossingFrequency(samples, 16000), 1000.0, 2.0);
    EXPECT_TRUE(failures.empty());
}

TEST_F(SystemAudioOutputFixture, IgnoresEverythingAfterTheFirstFailure) {
    const std::vector<std::byte> empty;
    // A sample of zero frames counts as invalid. The good sample after it must yield no packet,
    // and the second empty one no second message.
    output.didOutputAudioSample(int16Sample(empty, 48000, 2));
    const auto bytes = test::makeTone(PcmFormat{SampleType::int16, 48000, 2}, 480, 1000, 0.5);
    output.didOutputAudioSample(int16Sample(bytes, 48000, 2));
    output.didOutputAudioSample(int16Sample(empty, 48000, 2));
    main.run();
    EXPECT_EQ(failures, std::vector<std::string>{"The system audio buffer is invalid."});
    EXPECT_TRUE(consumed.empty());
}

}  // namespace
}  // namespace vantorel
