// PcmEncoder turns captured PCM of any supported format into outgoing audio
// packets: 16 kHz mono signed 16-bit little-endian, at most 1,600 samples
// (100 ms) each, behind a one-byte source tag (0 system sound, 1 microphone).
//
// Each source owns one encoder and uses it on its own queue only: the class is
// not thread-safe. The speexdsp resampler keeps its history across buffers of
// one format and is recreated when the format changes.
#pragma once

#include "app/capture/sound/AudioSample.h"
#include "app/capture/sound/PcmFormat.h"
#include "core/models/Bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct SpeexResamplerState_;

namespace vantorel {

class PcmEncoder {
public:
    static constexpr std::uint32_t outputRate = 16000;
    static constexpr std::uint32_t packetFrames = 1600;
    static constexpr std::uint64_t maxOutputCapacity = 32000;
    static constexpr std::uint64_t capacityMargin = 64;
    static constexpr std::uint32_t maxSystemFrames = 96000;

    // Receives each packet, synchronously and in order, on the encoding thread.
    using PacketSink = std::function<void(Bytes)>;

    // `resamplerQuality` is speexdsp's 0..10 scale.
    explicit PcmEncoder(int resamplerQuality = defaultQuality);
    ~PcmEncoder();
    PcmEncoder(const PcmEncoder&) = delete;
    PcmEncoder& operator=(const PcmEncoder&) = delete;

    // Converts `buffer` and emits its packets tagged with `source`. Throws
    // CaptureError ("Could not convert the audio format.", "The audio buffer is
    // too large.", "Audio conversion failed.").
    void encode(const PcmBuffer& buffer, std::uint8_t source, const PacketSink& emit);

    // Checks and encodes one block of system sound from the screen stream with
    // source tag 0. Throws CaptureError ("System audio is missing its PCM
    // format.", "The system audio buffer is invalid.") or what encode(buffer) throws.
    void encode(const AudioSample& sample, const PacketSink& emit);

    // ceiling(frames * 16,000 / sampleRate) + 64; sampleRate must not be 0.
    static std::uint64_t outputCapacity(std::uint64_t frames, std::uint32_t sampleRate);

    static constexpr int defaultQuality = 4;

private:
    enum class Converter { none, passThrough, resampler };
    struct ResamplerDeleter {
        void operator()(SpeexResamplerState_* state) const;
    };

    void replaceConverter(const PcmFormat& format);
    void toMono(const PcmBuffer& buffer);

    int quality_;
    Converter converter_ = Converter::none;
    std::unique_ptr<SpeexResamplerState_, ResamplerDeleter> resampler_;
    std::optional<PcmFormat> inputFormat_;
    std::vector<float> mono_;       // input down-mixed to one channel, reused
    std::vector<float> resampled_;  // resampler output, reused
};

}  // namespace vantorel
