// OpusPacketEncoder: the last step of one source's sound before it is queued. With
// AudioCodec::pcm it passes the PcmEncoder's packets on unchanged; with
// AudioCodec::opus it gathers their samples into 20 ms frames (320 samples at
// 16 kHz) and emits one packet per frame: the source byte plus 0x80, then the
// Opus packet (libopus, VOIP application, about 24 kbit/s, in-band FEC on).
// A partial frame waits for the next packet; when the codec changes back to PCM
// it goes out first as PCM, so no sample is lost at a switch. A frame libopus
// cannot encode goes out as PCM too: a page always plays PCM.
//
// Each source owns one and uses it on its own queue only: not thread-safe.
#pragma once

#include "app/capture/sound/AudioCodec.h"
#include "core/models/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct OpusEncoder;

namespace vantorel {

class OpusPacketEncoder {
public:
    static constexpr int sampleRate = 16000;
    static constexpr std::size_t frameSamples = 320;  // 20 ms
    static constexpr int bitRate = 24000;
    static constexpr int expectedLossPercent = 5;  // what in-band FEC is sized for

    using PacketSink = std::function<void(Bytes)>;

    OpusPacketEncoder();
    ~OpusPacketEncoder();
    OpusPacketEncoder(const OpusPacketEncoder&) = delete;
    OpusPacketEncoder& operator=(const OpusPacketEncoder&) = delete;

    // `packet`: one PCM packet (source byte, then 16-bit little-endian samples at 16 kHz).
    // Emits synchronously, in order, what goes out for it with `codec`.
    void encode(Bytes packet, AudioCodec codec, const PacketSink& emit);

    // Opus frames libopus refused (sent as PCM instead).
    std::uint64_t failedFrames() const { return failedFrames_; }

private:
    struct EncoderDeleter {
        void operator()(OpusEncoder* encoder) const;
    };

    bool ensureEncoder();
    void flushAsPcm(std::uint8_t source, const PacketSink& emit);
    void encodeFrame(std::uint8_t source, const PacketSink& emit);

    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder_;
    bool encoderFailed_ = false;
    std::vector<std::int16_t> pending_;  // samples of a partial frame
    std::uint8_t pendingSource_ = 0;
    std::vector<std::uint8_t> scratch_;  // libopus output, reused
    std::uint64_t failedFrames_ = 0;
};

}  // namespace vantorel
