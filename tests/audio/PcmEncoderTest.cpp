/*
 * Checks the conversion of PCM buffers of many sample types, rates and channel counts into packets
 * of 16-bit mono samples at 16 kHz, each led by a source tag byte. The tests feed an encoder tones
 * or hand-made samples, collect what it passes to its sink, and compare samples, level or
 * frequency. An encoder keeps its converter from call to call, so the order of buffers given to
 * one encoder matters. Resampled output is compared with tolerances, while input that is already
 * at 16 kHz allows tighter or exact checks.
 */
#include "app/capture/sound/PcmEncoder.h"

#include "app/capture/CaptureError.h"
#include "tests/audio/ToneAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace vantorel {
namespace {

using test::makeTone;
using test::rms;
using test::samplesOf;
using test::zeroCrossingFrequency;

struct Collector {
    std::vector<Bytes> packets;
    // The returned sink captures this collector by address, so the collector must stay in place
    // for as long as the sink is used.
    PcmEncoder::PacketSink sink() {
        return [this](Bytes packet) { packets.push_back(std::move(packet)); };
    }
};

// Derives the frame count from the byte count; a trailing partial frame is cut off by the
// division. The result views `bytes` without owning them. Tests that need a frame count
// contradicting the bytes, or a format without channels, build the PcmBuffer directly.
PcmBuffer bufferOf(const PcmFormat& format, const std::vector<std::byte>& bytes) {
    return PcmBuffer{format, bytes, static_cast<std::uint32_t>(bytes.size() / format.bytesPerFrame())};
}

// Returns the message of a CaptureError, or "no error". Any other exception type passes through
// and fails the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CaptureError& e) {
        return e.what();
    }
    return "no error";
}

TEST(PcmEncoder, CutsConvertedFramesIntoPacketsOfAtMost1600Samples) {
    const PcmFormat format{SampleType::int16, 16000, 1};
    std::vector<std::byte> bytes(3500 * 2);
    for (std::size_t i = 0; i < 3500; ++i) {
        // For small i the unsigned subtraction wraps, and the cast brings it back: i = 0 gives
        // -12000. The last value is 3,499 × 7 - 12,000 = 12,493, so all fit in 16 bits, and no two
        // are equal, which exposes a lost or swapped sample.
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(i * 7 - 12000));
        bytes[2 * i] = static_cast<std::byte>(v & 0xff);
        bytes[2 * i + 1] = static_cast<std::byte>(v >> 8);
    }
    PcmEncoder encoder;
    Collector out;
    encoder.encode(bufferOf(format, bytes), 1, out.sink());

    // 3,500 samples split into 1,600 + 1,600 + 300, and 300 samples make 1 + 600 bytes.
    ASSERT_EQ(out.packets.size(), 3u);
    EXPECT_EQ(out.packets[0].size(), 3201u);
    EXPECT_EQ(out.packets[1].size(), 3201u);
    EXPECT_EQ(out.packets[2].size(), 601u);
    for (const Bytes& p : out.packets) EXPECT_EQ(p[0], 1);
    // At 16 kHz mono nothing is resampled: the samples come back unchanged, in order.
    const auto samples = samplesOf(out.packets);
    ASSERT_EQ(samples.size(), 3500u);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], static_cast<std::int16_t>(i * 7 - 12000)) << "sample " << i;
    }
}

TEST(PcmEncoder, EmptyBufferEmitsNothing) {
    PcmEncoder encoder;
    Collector out;
    // Zero frames are no error for a plain PCM buffer, whereas an empty system sample is refused.
    encoder.encode(PcmBuffer{{SampleType::float32, 48000, 2}, {}, 0}, 0, out.sink());
    EXPECT_TRUE(out.packets.empty());
}

TEST(PcmEncoder, OutputCapacityFollowsTheInputRate) {
    // The capacity is the frame count scaled to 16 kHz, rounded up, plus 64. Here 1,024 × 16,000 /
    // 48,000 = 341.3, so 342 + 64 = 406. An input of 0 frames still gets the 64.
    EXPECT_EQ(PcmEncoder::outputCapacity(1024, 48000), 406u);
    EXPECT_EQ(PcmEncoder::outputCapacity(96000, 48000), 32064u);
    EXPECT_EQ(PcmEncoder::outputCapacity(441, 44100), 224u);
    EXPECT_EQ(PcmEncoder::outputCapacity(0, 8000), 64u);
}

// Takes the frame count and the bytes separately, so that a case can make them disagree. The
// sample views `bytes`, which must outlive it.
AudioSample systemSample(AudioSampleFormat format, int rate, int channels, std::size_t frames,
                         const std::vector<std::byte>& bytes) {
    AudioSample sample;
    sample.format = format;
    sample.sampleRate = rate;
    sample.channelCount = channels;
    sample.frameCount = frames;
    sample.bytes = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return sample;
}

TEST(PcmEncoder, SystemBufferOf1024FramesBecomesOneTaggedPacket) {
    const PcmFormat format{SampleType::float32, 48000, 2};
    const auto bytes = makeTone(format, 1024, 440, 0.5);
    PcmEncoder encoder;
    Collector out;
    encoder.encode(systemSample(AudioSampleFormat::float32, 48000, 2, 1024, bytes), out.sink());
    ASSERT_EQ(out.packets.size(), 1u);
    EXPECT_EQ(out.packets[0][0], 0);
    EXPECT_EQ(out.packets[0].size() % 2, 1u);
    EXPECT_GE(out.packets[0].size(), 3u);
    // The resampler may hold back some samples, so the exact size is left open: at least one
    // sample, at most the capacity of 406 for 1,024 frames.
    EXPECT_LE(out.packets[0].size(), 1 + 2 * 406u);
}

struct CapacityCase {
    std::uint32_t rate;
    std::uint32_t frames;
    bool accepted;
};

class PcmEncoderCapacity : public testing::TestWithParam<CapacityCase> {};

TEST_P(PcmEncoderCapacity, AcceptsUpTo32000FramesOfCapacity) {
    const auto [rate, frames, accepted] = GetParam();
    const PcmFormat format{SampleType::int16, rate, 1};
    const auto bytes = makeTone(format, frames, 300, 0.3);
    PcmEncoder encoder;
    Collector out;
    // The 64 extra frames count against the limit of 32,000, so 31,936 output frames is the most
    // that one buffer may need.
    const std::string error = errorOf([&] { encoder.encode(bufferOf(format, bytes), 0, out.sink()); });
    if (accepted) {
        EXPECT_EQ(error, "no error");
        EXPECT_FALSE(out.packets.empty());
    } else {
        EXPECT_EQ(error, "The audio buffer is too large.");
        // The size must be judged before the first packet goes out; a refused buffer leaves no
        // partial output.
        EXPECT_TRUE(out.packets.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Boundary, PcmEncoderCapacity,
                         testing::Values(CapacityCase{16000, 31936, true},   // 31,936 + 64 = 32,000
                                         CapacityCase{16000, 31937, false},  // 32,001
                                         CapacityCase{48000, 95808, true},   // 31,936 + 64
                                         CapacityCase{48000, 95809, false},  // 31,937 + 64
                                         CapacityCase{8000, 15968, true},    // 31,936 + 64
                                         CapacityCase{8000, 15969, false}),  // 31,938 + 64
                         [](const auto& info) {
                             // GoogleTest needs unique names of letters, digits and underscores;
                             // this gives for example "16000Hz_31936".
                             return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.frames);
                         });

struct SystemSampleCase {
    const char* name;
    AudioSampleFormat format;
    int rate;
    int channels;
    std::size_t frames;
    std::size_t bytes;
    const char* error;
};

class PcmEncoderSystemSample : public testing::TestWithParam<SystemSampleCase> {};

TEST_P(PcmEncoderSystemSample, ChecksTheSampleBeforeConverting) {
    const SystemSampleCase& c = GetParam();
    // Zero-filled bytes are enough, since the cases differ in their sizes and formats, not in
    // their sound.
    const std::vector<std::byte> bytes(c.bytes);
    PcmEncoder encoder;
    Collector out;
    EXPECT_EQ(errorOf([&] { encoder.encode(systemSample(c.format, c.rate, c.channels, c.frames, bytes), out.sink()); }),
              c.error);
    // Checks both directions at once: a refused sample emits nothing, and an accepted one emits at
    // least one packet.
    EXPECT_EQ(out.packets.empty(), std::string(c.error) != "no error");
}

constexpr auto f32 = AudioSampleFormat::float32;
constexpr auto s16 = AudioSampleFormat::signed16;

// Each bad case isolates one check. "shortBytes" lacks a single byte of the 3,840 that 480 stereo
// float frames need, and "badFormat" has a plausible size of 100 × 8 bytes. "overMax" would also
// exceed the capacity, so its message shows that the sample check comes first. A zero rate or
// channel count passes that check and fails at the converter.
INSTANTIATE_TEST_SUITE_P(
    Cases, PcmEncoderSystemSample,
    testing::Values(
        // 96,000 frames pass the sample check; at 48 kHz their capacity (32,064) is too large.
        SystemSampleCase{"max", f32, 48000, 2, 96000, 96000 * 8, "The audio buffer is too large."},
        SystemSampleCase{"overMax", f32, 48000, 2, 96001, 96001 * 8, "The system audio buffer is invalid."},
        SystemSampleCase{"empty", f32, 48000, 2, 0, 0, "The system audio buffer is invalid."},
        SystemSampleCase{"shortBytes", f32, 48000, 2, 480, 480 * 8 - 1, "The system audio buffer is invalid."},
        SystemSampleCase{"badFormat", static_cast<AudioSampleFormat>(7), 48000, 2, 100, 800,
                         "System audio is missing its PCM format."},
        SystemSampleCase{"zeroRate", s16, 0, 2, 100, 400, "Could not convert the audio format."},
        SystemSampleCase{"noChannels", s16, 48000, 0, 100, 400, "Could not convert the audio format."},
        SystemSampleCase{"float", f32, 48000, 2, 480, 480 * 8, "no error"},
        SystemSampleCase{"int16", s16, 44100, 1, 441, 441 * 2, "no error"}),
    [](const auto& info) { return std::string(info.param.name); });

class PcmEncoderTone : public testing::TestWithParam<SampleType> {};

std::string sampleTypeName(const testing::TestParamInfo<SampleType>& info) {
    constexpr const char* names[] = {"uint8", "int16", "int24", "int24in32", "int32", "float32"};
    // Indexed by the enumerator's value, so the names must follow the order of SampleType, and a
    // type added there needs an entry here.
    return names[static_cast<int>(info.param)];
}

// One second of a 1 kHz tone at 48 kHz stereo in every sample type comes out at
// 1 kHz, 16,000 samples per second, with the tone's level.
TEST_P(PcmEncoderTone, KeepsFrequencyAndLevel) {
    const PcmFormat format{GetParam(), 48000, 2};
    PcmEncoder encoder;
    Collector out;
    // 10 ms buffers, as PulseAudio delivers them.
    for (std::uint32_t first = 0; first < 48000; first += 480) {
        // `first` is passed on as the starting frame, so the 100 pieces form one continuous tone.
        const auto bytes = makeTone(format, 480, 1000, 0.5, first);
        encoder.encode(bufferOf(format, bytes), 0, out.sink());
    }
    const auto samples = samplesOf(out.packets);
    for (const Bytes& p : out.packets) {
        EXPECT_EQ(p[0], 0);
        EXPECT_LE(p.size(), 3201u);
    }
    // 48,000 frames at a third of the rate give 16,000 samples. The margin of 64 leaves room for
    // what the resampler still holds after the last buffer, as nothing flushes it.
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 64.0);
    EXPECT_NEAR(zeroCrossingFrequency(samples, 16000), 1000.0, 1.0);
    // The first 200 samples, 12.5 ms, are left out so that the resampler's start does not distort
    // the level. A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.354.
    EXPECT_NEAR(rms(std::span(samples).subspan(200)), 0.5 / std::sqrt(2.0), 0.01);
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, PcmEncoderTone,
                         testing::Values(SampleType::uint8, SampleType::int16, SampleType::int24, SampleType::int24in32,
                                         SampleType::int32, SampleType::float32),
                         sampleTypeName);

TEST(PcmEncoder, DownMixAveragesTheChannels) {
    const PcmFormat stereo{SampleType::float32, 16000, 2};
    // Left carries a tone, right is silent: the mix has half the level.
    auto tone = makeTone(PcmFormat{SampleType::float32, 16000, 1}, 1600, 500, 0.8);
    // A stereo float frame takes 8 bytes, left at offset 0 and right at offset 4. The vectors
    // start zeroed, so the right channel of `leftOnly` is silent without being written.
    std::vector<std::byte> leftOnly(1600 * 8), opposite(1600 * 8);
    for (std::size_t i = 0; i < 1600; ++i) {
        float v;
        std::memcpy(&v, &tone[i * 4], 4);
        const float minus = -v;
        std::memcpy(&leftOnly[i * 8], &v, 4);
        std::memcpy(&opposite[i * 8], &v, 4);
        std::memcpy(&opposite[i * 8 + 4], &minus, 4);
    }
    PcmEncoder encoder;
    Collector half, silent;
    encoder.encode(bufferOf(stereo, leftOnly), 0, half.sink());
    encoder.encode(bufferOf(stereo, opposite), 0, silent.sink());
    // (0.8 + 0) / 2 leaves an amplitude of 0.4, an RMS of about 0.283.
    EXPECT_NEAR(rms(samplesOf(half.packets)), 0.4 / std::sqrt(2.0), 0.005);
    // v and -v cancel exactly, so no tolerance is needed.
    EXPECT_EQ(rms(samplesOf(silent.packets)), 0.0);
}

TEST(PcmEncoder, ClipsInsteadOfWrappingAround) {
    const PcmFormat format{SampleType::float32, 16000, 1};
    const float input[] = {1.5f, -1.5f, 1.0f, -1.0f, 0.5f, 40.0f, -40.0f};
    std::vector<std::byte> bytes(sizeof input);
    std::memcpy(bytes.data(), input, sizeof input);
    PcmEncoder encoder;
    Collector out;
    encoder.encode(bufferOf(format, bytes), 0, out.sink());
    // Samples scale by 32,768: 0.5 becomes 16384, and -1.0 becomes -32768, which still fits. 1.0
    // would become 32768, one too many, and is held at 32767.
    EXPECT_EQ(samplesOf(out.packets), (std::vector<std::int16_t>{32767, -32768, 32767, -32768, 16384, 32767, -32768}));
}

// The resampler's history carries over from one buffer to the next: a tone cut
// into small buffers converts like the same tone in one piece.
TEST(PcmEncoder, KeepsResamplerStateAcrossBuffersOfOneFormat) {
    const PcmFormat format{SampleType::float32, 44100, 2};
    const auto whole = makeTone(format, 44100, 700, 0.6);
    PcmEncoder one, many;
    Collector a, b;
    // One second needs a capacity of 16,000 + 64, well below the limit, so the whole tone can go
    // in as a single buffer.
    one.encode(bufferOf(format, whole), 0, a.sink());
    const std::size_t frameBytes = format.bytesPerFrame();
    // 44,100 divides into exactly 100 blocks of 441 frames, so the last subspan ends at the end of
    // the tone. Each block corresponds to 160 output samples.
    for (std::size_t frame = 0; frame < 44100; frame += 441) {
        many.encode(PcmBuffer{format, std::span(whole).subspan(frame * frameBytes, 441 * frameBytes), 441}, 0,
                    b.sink());
    }
    const auto x = samplesOf(a.packets);
    const auto y = samplesOf(b.packets);
    const std::size_t n = std::min(x.size(), y.size());
    // Comparing just the common length would pass on nearly empty output, so most of the expected
    // 16,000 samples must be there.
    ASSERT_GT(n, 15900u);
    for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(x[i], y[i], 2) << "sample " << i;
}

TEST(PcmEncoder, RecreatesTheConverterWhenTheFormatChanges) {
    const PcmFormat first{SampleType::float32, 48000, 2};
    const PcmFormat second{SampleType::int16, 22050, 1};
    PcmEncoder encoder;
    Collector a, b;
    for (std::uint32_t f = 0; f < 24000; f += 480) {
        // The tone is a temporary that the buffer merely views; it lives until the end of this
        // statement, which covers the encode() call.
        encoder.encode(bufferOf(first, makeTone(first, 480, 1000, 0.5, f)), 0, a.sink());
    }
    for (std::uint32_t f = 0; f < 11025; f += 441) {
        encoder.encode(bufferOf(second, makeTone(second, 441, 400, 0.25, f)), 0, b.sink());
    }
    const auto x = samplesOf(a.packets);
    const auto y = samplesOf(b.packets);
    // Both inputs last half a second, 24,000 frames at 48 kHz and 11,025 at 22.05 kHz, so each
    // gives about 8,000 samples.
    EXPECT_NEAR(static_cast<double>(x.size()), 8000.0, 64.0);
    EXPECT_NEAR(static_cast<double>(y.size()), 8000.0, 64.0);
    EXPECT_NEAR(zeroCrossingFrequency(x, 16000), 1000.0, 1.0);
    // Skips the first 100 samples, where the newly created converter is still starting up.
    EXPECT_NEAR(zeroCrossingFrequency(std::span(y).subspan(100), 16000), 400.0, 1.0);
    EXPECT_NEAR(rms(std::span(y).subspan(100)), 0.25 / std::sqrt(2.0), 0.01);
}

TEST(PcmEncoder, UnconvertibleFormatStaysFailedUntilTheFormatChanges) {
    const PcmFormat bad{SampleType::int16, 48000, 0};
    const PcmFormat good{SampleType::int16, 48000, 1};
    const std::vector<std::byte> none;
    const auto tone = makeTone(good, 480, 1000, 0.5);
    PcmEncoder encoder;
    Collector out;
    EXPECT_EQ(errorOf([&] {
                  // The buffer has no frames and still fails, so the format is looked at even when
                  // there is nothing to convert.
                  encoder.encode(PcmBuffer{bad, none, 0}, 0, out.sink());
              }),
              "Could not convert the audio format.");
    // The same format again must fail again: a failed setup must not be mistaken for a ready
    // converter because the format did not change.
    EXPECT_EQ(errorOf([&] {
                  encoder.encode(PcmBuffer{bad, none, 0}, 0, out.sink());
              }),
              "Could not convert the audio format.");
    EXPECT_EQ(errorOf([&] { encoder.encode(bufferOf(good, tone), 0, out.sink()); }), "no error");
    EXPECT_FALSE(out.packets.empty());
}

TEST(PcmEncoder, RejectsABufferShorterThanItsFrameLength) {
    const PcmFormat format{SampleType::int16, 48000, 2};
    const std::vector<std::byte> bytes(100);
    PcmEncoder encoder;
    Collector out;
    EXPECT_EQ(errorOf([&] {
                  // 480 stereo frames of 16 bits need 1,920 bytes, but 100 are given. The encoder
                  // must refuse them instead of reading past the end.
                  encoder.encode(PcmBuffer{format, bytes, 480}, 0, out.sink());
              }),
              "Audio conversion failed.");
}

}  // namespace
}  // namespace vantorel
