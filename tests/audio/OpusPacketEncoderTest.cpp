#include "app/capture/sound/OpusPacketEncoder.h"

#include "core/wire/AccessUnit.h"
#include "tests/audio/ToneAnalysis.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <iostream>
#include <memory>

namespace vantorel {
namespace {

using test::makeTone;
using test::rms;
using test::samplesOf;
using test::zeroCrossingFrequency;

constexpr PcmFormat packetFormat{SampleType::int16, 16000, 1};

// PCM packets of `samples` samples each (as PcmEncoder makes them) of a tone, for `source`.
std::vector<Bytes> tonePackets(std::uint8_t source, std::uint32_t seconds, std::uint32_t samples, double frequency,
                               double amplitude) {
    std::vector<Bytes> packets;
    for (std::uint32_t first = 0; first < seconds * 16000; first += samples) {
        const auto tone = makeTone(packetFormat, samples, frequency, amplitude, first);
        Bytes packet(1 + tone.size());
        packet[0] = source;
        std::memcpy(packet.data() + 1, tone.data(), tone.size());
        packets.push_back(std::move(packet));
    }
    return packets;
}

struct OpusDecoderDeleter {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

std::unique_ptr<OpusDecoder, OpusDecoderDeleter> makeDecoder() {
    int error = 0;
    std::unique_ptr<OpusDecoder, OpusDecoderDeleter> decoder(opus_decoder_create(16000, 1, &error));
    EXPECT_EQ(error, OPUS_OK);
    return decoder;
}

// Decodes one packet's Opus payload (after the source byte); `fec` asks for the frame
// before it from its in-band FEC data.
std::vector<std::int16_t> decode(OpusDecoder* decoder, const Bytes& packet, bool fec = false) {
    std::vector<std::int16_t> pcm(OpusPacketEncoder::frameSamples);
    const int n = opus_decode(decoder, packet.data() + 1, static_cast<opus_int32>(packet.size() - 1), pcm.data(),
                              static_cast<int>(pcm.size()), fec ? 1 : 0);
    EXPECT_EQ(n, static_cast<int>(OpusPacketEncoder::frameSamples));
    pcm.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return pcm;
}

// Three seconds of a 440 Hz tone in 100 ms PCM packets come out as one Opus packet
// per 20 ms, each accepted by the wire check; libopus decodes the tone back at its
// frequency and level, and a lost packet comes back from the next one's FEC data.
TEST(OpusPacketEncoder, EncodesAToneThatLibopusDecodesBack) {
    OpusPacketEncoder encoder;
    std::vector<Bytes> out;
    std::size_t pcmBytes = 0;
    for (Bytes& packet : tonePackets(1, 3, 1600, 440, 0.5)) {
        pcmBytes += packet.size();
        encoder.encode(std::move(packet), AudioCodec::opus, [&](Bytes p) { out.push_back(std::move(p)); });
    }
    ASSERT_EQ(out.size(), 150u);
    std::size_t opusBytes = 0;
    for (const Bytes& p : out) {
        EXPECT_EQ(p[0], 0x81);
        EXPECT_TRUE(wire::isOpusAudioPacket(p)) << p.size() << " bytes, toc " << int(p[1]);
        opusBytes += p.size();
    }
    // What one second of sound costs on the wire (each packet one WebSocket message).
    std::cout << "sound per second: PCM " << pcmBytes / 3 << " bytes, Opus " << opusBytes / 3 << " bytes\n";
    EXPECT_LT(opusBytes / 3, 5000u);  // at most 40 kbit/s

    auto decoder = makeDecoder();
    std::vector<std::int16_t> decoded;
    for (const Bytes& p : out) {
        const auto frame = decode(decoder.get(), p);
        decoded.insert(decoded.end(), frame.begin(), frame.end());
    }
    const auto settled = std::span(decoded).subspan(1600);  // after the first 100 ms
    EXPECT_NEAR(zeroCrossingFrequency(settled, 16000), 440.0, 1.0);
    EXPECT_NEAR(rms(settled), 0.5 / std::sqrt(2.0), 0.05);

    // Packet 100 lost: the decoder recovers it from packet 101.
    auto lossy = makeDecoder();
    for (std::size_t i = 0; i < 100; ++i) decode(lossy.get(), out[i]);
    const auto recovered = decode(lossy.get(), out[101], true);
    EXPECT_NEAR(zeroCrossingFrequency(recovered, 16000), 440.0, 10.0);
    EXPECT_GT(rms(recovered), 0.2);
}

// Switching codec mid-stream loses no sample: the partial frame goes out as PCM
// before the first PCM packet, and PCM packets pass unchanged.
TEST(OpusPacketEncoder, SwitchingCodecKeepsEverySample) {
    OpusPacketEncoder encoder;
    std::vector<Bytes> out;
    auto emit = [&](Bytes p) { out.push_back(std::move(p)); };
    auto packets = tonePackets(0, 1, 250, 440, 0.5);
    encoder.encode(packets[0], AudioCodec::pcm, emit);   // PCM: unchanged
    encoder.encode(packets[1], AudioCodec::opus, emit);  // 250 samples wait
    encoder.encode(packets[2], AudioCodec::opus, emit);  // one frame, 180 wait
    encoder.encode(packets[3], AudioCodec::pcm, emit);   // the 180 as PCM, then the packet
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], packets[0]);
    EXPECT_TRUE(wire::isOpusAudioPacket(out[1]));
    EXPECT_EQ(out[1][0], 0x80);
    EXPECT_TRUE(wire::isPcmAudioPacket(out[2]));
    EXPECT_EQ(out[2].size(), 1u + 2 * 180);
    EXPECT_EQ(out[3], packets[3]);
    // The PCM samples around the Opus frame are the tone's own, in order.
    std::vector<std::int16_t> expected = samplesOf({packets[2]});
    const auto tail = samplesOf({out[2]});
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.end() - 180));
    EXPECT_EQ(encoder.failedFrames(), 0u);
}

}  // namespace
}  // namespace vantorel
