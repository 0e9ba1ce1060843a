/*
 * Each buffer passes through three steps: toMono() averages its channels into floats, the
 * resampler brings them to the output rate unless they already have it, and the result is cut into
 * tagged 16-bit packets. The converter is chosen by replaceConverter() when the format differs
 * from the last one, and the resampler's history carries over between calls. The AudioSample
 * overload only validates and wraps its input before joining the same path. Scratch vectors are
 * reused, so calls must not overlap.
 */
#include "app/capture/sound/PcmEncoder.h"

#include "app/capture/CaptureError.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

namespace vantorel {
namespace {

// PulseAudio's own limit on channels per stream.
constexpr std::uint32_t maxChannels = 32;

// Scales integers by their negative full scale, so the result lies in [-1, 1): for uint8, 0 gives
// -1.0, 128 gives 0 and 255 gives 0.9921875. Bytes are joined as unsigned values, which avoids
// alignment demands and signed shifts.
inline float readSample(SampleType type, const std::byte* p) {
    const auto b = [p](int i) { return static_cast<std::uint32_t>(p[i]); };
    switch (type) {
    case SampleType::uint8:
        return (static_cast<float>(b(0)) - 128.0f) * (1.0f / 128.0f);
    case SampleType::int16:
        return static_cast<float>(static_cast<std::int16_t>(b(0) | b(1) << 8)) * (1.0f / 32768.0f);
    case SampleType::int24:
    case SampleType::int24in32: {
        // Sign-extend the 24-bit value through the top byte of an int32.
        const auto v = static_cast<std::int32_t>((b(0) << 8) | (b(1) << 16) | (b(2) << 24)) >> 8;
        // Bytes ff ff ff become 0xffffff00, then -1 after the shift back; the fourth byte of
        // int24in32 is never read.
        return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    case SampleType::int32: {
        const auto v = static_cast<std::int32_t>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
        return static_cast<float>(v) * (1.0f / 2147483648.0f);
    }
    case SampleType::float32: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    }
    return 0.0f;
}

// The common case gets a loop the compiler can vectorise.
void downmixFloat(const std::byte* data, std::uint32_t frames, std::uint32_t channels, float* out) {
    if (channels == 1) {
        std::memcpy(out, data, std::size_t{frames} * sizeof(float));
        return;
    }
    if (channels == 2) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Copied out with memcpy because the byte data need not be aligned for float.
            float lr[2];
            std::memcpy(lr, data + std::size_t{i} * 2 * sizeof(float), sizeof lr);
            out[i] = (lr[0] + lr[1]) * 0.5f;
        }
        return;
    }
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::byte* frame = data + std::size_t{i} * channels * sizeof(float);
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < channels; ++c) {
            float v;
            std::memcpy(&v, frame + std::size_t{c} * sizeof(float), sizeof v);
            sum += v;
        }
        out[i] = sum * scale;
    }
}

inline std::int16_t toInt16(float v) {
    // 1.0 scales to 32768, one more than int16 holds, so it is clamped to 32767. The cast
    // truncates toward zero, so adding or subtracting 0.5 rounds to nearest: 2.6 becomes 3 and
    // -2.6 becomes -3.
    const float scaled = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(scaled < 0.0f ? scaled - 0.5f : scaled + 0.5f);
}

}  // namespace

void PcmEncoder::ResamplerDeleter::operator()(SpeexResamplerState_* state) const { speex_resampler_destroy(state); }

PcmEncoder::PcmEncoder(int resamplerQuality)
    : quality_(std::clamp(resamplerQuality, SPEEX_RESAMPLER_QUALITY_MIN, SPEEX_RESAMPLER_QUALITY_MAX)) {}

PcmEncoder::~PcmEncoder() = default;

std::uint64_t PcmEncoder::outputCapacity(std::uint64_t frames, std::uint32_t sampleRate) {
    // Adding sampleRate - 1 rounds the division up: 1,000 frames at 44,100 Hz need 362.8 samples,
    // so 363, plus the margin gives 427.
    return (frames * outputRate + sampleRate - 1) / sampleRate + capacityMargin;
}

void PcmEncoder::replaceConverter(const PcmFormat& format) {
    // Recorded even if the format is then refused, so encode() keeps throwing for it without
    // trying to build a converter on each buffer.
    inputFormat_ = format;
    resampler_.reset();
    converter_ = Converter::none;
    if (format.sampleRate == 0 || format.channels == 0 || format.channels > maxChannels ||
        bytesPerSample(format.sampleType) == 0) {
        return;
    }
    if (format.sampleRate == outputRate) {
        converter_ = Converter::passThrough;
        return;
    }
    int error = 0;
    SpeexResamplerState* state = speex_resampler_init(1, format.sampleRate, outputRate, quality_, &error);
    if (state == nullptr || error != RESAMPLER_ERR_SUCCESS) {
        if (state != nullptr) speex_resampler_destroy(state);
        return;
    }
    // Start with the first real sample instead of the filter's leading silence.
    speex_resampler_skip_zeros(state);
    resampler_.reset(state);
    converter_ = Converter::resampler;
}

void PcmEncoder::toMono(const PcmBuffer& buffer) {
    const PcmFormat& format = buffer.format;
    mono_.resize(buffer.frameLength);
    if (format.sampleType == SampleType::float32) {
        downmixFloat(buffer.data.data(), buffer.frameLength, format.channels, mono_.data());
        return;
    }
    const std::size_t sampleBytes = bytesPerSample(format.sampleType);
    const std::size_t frameBytes = format.bytesPerFrame();
    // Averaging rather than summing keeps the mix within full scale: four channels at 1.0 give
    // 1.0, not 4.0.
    const float scale = 1.0f / static_cast<float>(format.channels);
    const std::byte* frame = buffer.data.data();
    for (std::uint32_t i = 0; i < buffer.frameLength; ++i, frame += frameBytes) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < format.channels; ++c) {
            sum += readSample(format.sampleType, frame + c * sampleBytes);
        }
        mono_[i] = sum * scale;
    }
}

void PcmEncoder::encode(const PcmBuffer& buffer, std::uint8_t source, const PacketSink& emit) {
    // An unchanged format keeps the resampler and its history, so consecutive buffers join without
    // a break.
    if (!inputFormat_ || *inputFormat_ != buffer.format) {
        replaceConverter(buffer.format);
    }
    // Has to precede outputCapacity(), which divides by the sample rate: a rate of 0 leaves the
    // converter at none and stops here.
    if (converter_ == Converter::none) {
        throw CaptureError("Could not convert the audio format.");
    }
    const std::uint64_t capacity = outputCapacity(buffer.frameLength, buffer.format.sampleRate);
    // At 48,000 Hz the longest buffer that passes is 95,808 frames: 31,936 samples plus 64 is
    // exactly 32,000. The bound also makes the later narrowing to 32 bits lossless.
    if (capacity > maxOutputCapacity) {
        throw CaptureError("The audio buffer is too large.");
    }
    // toMono() reads frameLength whole frames without checking, so a shorter view must be refused
    // first.
    if (buffer.data.size() < std::size_t{buffer.frameLength} * buffer.format.bytesPerFrame()) {
        throw CaptureError("Audio conversion failed.");
    }

    toMono(buffer);
    const float* converted = mono_.data();
    std::uint32_t frames = buffer.frameLength;
    if (converter_ == Converter::resampler) {
        resampled_.resize(capacity);
        spx_uint32_t inLength = buffer.frameLength;
        spx_uint32_t outLength = static_cast<spx_uint32_t>(capacity);
        if (speex_resampler_process_float(resampler_.get(), 0, mono_.data(), &inLength, resampled_.data(),
                                          &outLength) != RESAMPLER_ERR_SUCCESS) {
            throw CaptureError("Audio conversion failed.");
        }
        converted = resampled_.data();
        // The call replaced outLength, the room offered, with the number of samples written.
        frames = outLength;
    }

    for (std::uint32_t offset = 0; offset < frames;) {
        // 3,500 samples give packets of 1,600, 1,600 and 300; the short one is sent at once, not
        // kept for the next call. Zero samples emit nothing.
        const std::uint32_t n = std::min(frames - offset, packetFrames);
        Bytes packet(1 + 2 * std::size_t{n});
        packet[0] = source;
        for (std::uint32_t i = 0; i < n; ++i) {
            // As unsigned, a negative sample splits cleanly into low and high byte: -2 is 0xfffe
            // and is stored as fe, ff.
            const auto sample = static_cast<std::uint16_t>(toInt16(converted[offset + i]));
            packet[1 + 2 * i] = static_cast<std::uint8_t>(sample & 0xff);
            packet[2 + 2 * i] = static_cast<std::uint8_t>(sample >> 8);
        }
        emit(std::move(packet));
        offset += n;
    }
}

void PcmEncoder::encode(const AudioSample& sample, const PacketSink& emit) {
    std::optional<SampleType> type;
    switch (sample.format) {
    case AudioSampleFormat::float32:
        type = SampleType::float32;
        break;
    case AudioSampleFormat::signed16:
        type = SampleType::int16;
        break;
    }
    if (!type) {
        throw CaptureError("System audio is missing its PCM format.");
    }
    // Negative rates and counts become 0 instead of wrapping to huge values, and
    // replaceConverter() then refuses the format.
    const PcmFormat format{*type, static_cast<std::uint32_t>(std::max(sample.sampleRate, 0)),
                           static_cast<std::uint32_t>(std::max(sample.channelCount, 0))};
    // The range check comes before the size product and the narrowing cast below. For example,
    // 1,024 stereo float frames need at least 8,192 bytes.
    if (sample.frameCount < 1 || sample.frameCount > maxSystemFrames ||
        sample.bytes.size() < sample.frameCount * format.bytesPerFrame()) {
        throw CaptureError("The system audio buffer is invalid.");
    }
    encode(PcmBuffer{format, std::as_bytes(sample.bytes), static_cast<std::uint32_t>(sample.frameCount)}, 0, emit);
}

}  // namespace vantorel
