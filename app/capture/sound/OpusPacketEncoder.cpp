#include "app/capture/sound/OpusPacketEncoder.h"

#include "core/wire/Protocol.h"

#include <opus.h>

#include <algorithm>

namespace vantorel {

void OpusPacketEncoder::EncoderDeleter::operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }

OpusPacketEncoder::OpusPacketEncoder() { pending_.reserve(frameSamples); }

OpusPacketEncoder::~OpusPacketEncoder() = default;

bool OpusPacketEncoder::ensureEncoder() {
    if (encoder_) return true;
    if (encoderFailed_) return false;
    int error = OPUS_OK;
    OpusEncoder* made = opus_encoder_create(sampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (!made || error != OPUS_OK) {
        if (made) opus_encoder_destroy(made);
        encoderFailed_ = true;
        return false;
    }
    encoder_.reset(made);
    opus_encoder_ctl(made, OPUS_SET_BITRATE(bitRate));
    opus_encoder_ctl(made, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(made, OPUS_SET_PACKET_LOSS_PERC(expectedLossPercent));
    scratch_.resize(1 + wire::maxOpusPacket);
    return true;
}

void OpusPacketEncoder::encode(Bytes packet, AudioCodec codec, const PacketSink& emit) {
    const bool pcm = !packet.empty() && !(packet[0] & wire::audioOpusFlag) && packet.size() % 2 == 1;
    if (codec != AudioCodec::opus || !pcm || !ensureEncoder()) {
        flushAsPcm(pendingSource_, emit);
        emit(std::move(packet));
        return;
    }
    const std::uint8_t source = packet[0];
    if (!pending_.empty() && source != pendingSource_) flushAsPcm(pendingSource_, emit);
    pendingSource_ = source;
    for (std::size_t i = 1; i + 1 < packet.size(); i += 2) {
        pending_.push_back(static_cast<std::int16_t>(packet[i] | (packet[i + 1] << 8)));
        if (pending_.size() == frameSamples) {
            encodeFrame(source, emit);
            pending_.clear();
        }
    }
}

void OpusPacketEncoder::encodeFrame(std::uint8_t source, const PacketSink& emit) {
    const opus_int32 length = opus_encode(encoder_.get(), pending_.data(), static_cast<int>(frameSamples),
                                          scratch_.data() + 1, static_cast<opus_int32>(wire::maxOpusPacket));
    if (length <= 0) {
        ++failedFrames_;
        flushAsPcm(source, emit);
        return;
    }
    scratch_[0] = static_cast<std::uint8_t>(wire::audioOpusFlag | source);
    emit(Bytes(scratch_.begin(), scratch_.begin() + 1 + length));
}

void OpusPacketEncoder::flushAsPcm(std::uint8_t source, const PacketSink& emit) {
    if (pending_.empty()) return;
    Bytes packet(1 + pending_.size() * 2);
    packet[0] = source;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const auto sample = static_cast<std::uint16_t>(pending_[i]);
        packet[1 + 2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
        packet[2 + 2 * i] = static_cast<std::uint8_t>(sample >> 8);
    }
    pending_.clear();
    emit(std::move(packet));
}

}  // namespace vantorel
