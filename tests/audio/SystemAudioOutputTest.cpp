#include "app/capture/audio/SystemAudioOutput.h"

#include "tests/audio/ToneAnalysis.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace vantorel {
namespace {

struct SystemAudioOutputFixture : testing::Test {
  boost::asio::io_context main;
  std::vector<Bytes> consumed;
  std::vector<std::string> failures;
  std::shared_ptr<CaptureDelivery> delivery = CaptureDelivery::create(main.get_executor(), [this](auto& batch) {
    for (auto& p : batch) consumed.push_back(std::move(p.bytes));
  });
  SystemAudioOutput output{delivery, [this](const std::string& m) { failures.push_back(m); }};
};

TEST_F(SystemAudioOutputFixture, QueuesTag0PacketsOnTheDelivery) {
  const PcmFormat format{SampleType::int16, 48000, 2};
  for (std::uint32_t f = 0; f < 9600; f += 480) {
    const auto bytes = test::makeTone(format, 480, 1000, 0.5, f);
    output.stream(SystemAudioSample{format, bytes});
  }
  main.run();
  ASSERT_FALSE(consumed.empty());
  for (const Bytes& p : consumed) EXPECT_EQ(p[0], 0);
  const auto samples = test::samplesOf(consumed);
  EXPECT_NEAR(static_cast<double>(samples.size()), 3200.0, 64.0);
  EXPECT_NEAR(test::zeroCrossingFrequency(samples, 16000), 1000.0, 2.0);
  EXPECT_TRUE(failures.empty());
}

TEST_F(SystemAudioOutputFixture, IgnoresEverythingAfterTheFirstFailure) {
  const std::vector<std::byte> alaw(480);
  output.stream(SystemAudioSample{std::nullopt, alaw});
  const PcmFormat format{SampleType::int16, 48000, 2};
  const auto bytes = test::makeTone(format, 480, 1000, 0.5);
  output.stream(SystemAudioSample{format, bytes});
  output.stream(SystemAudioSample{std::nullopt, alaw});
  main.run();
  EXPECT_EQ(failures, std::vector<std::string>{"System audio is missing its PCM format."});
  EXPECT_TRUE(consumed.empty());
}

}  // namespace
}  // namespace vantorel
