/*
 * Runs one recording stream: it connects, waits until the stream is ready, then gathers whatever
 * is readable into one buffer for the data callback. The constructor sleeps in the connection's
 * waitFor(), which onState() wakes; once the stream is ready, onState() passes failures to the
 * owner instead. pcmFormatOf() translates the server's sample format for users that need a
 * PcmFormat. A failed connection and the destructor share release(), which detaches the callbacks
 * before it lets go of the stream.
 */
#include "app/capture/sound/pulse/PulseRecordStream.h"

#include "app/capture/CaptureError.h"

#include <pulse/error.h>

namespace vantorel {

std::optional<PcmFormat> pcmFormatOf(const pa_sample_spec& sampleSpec) {
    SampleType type;
    switch (sampleSpec.format) {
    case PA_SAMPLE_U8:
        type = SampleType::uint8;
        break;
    case PA_SAMPLE_S16LE:
        type = SampleType::int16;
        break;
    case PA_SAMPLE_S24LE:
        type = SampleType::int24;
        break;
    // 24 bits held in a 32-bit container, so a sample takes 4 bytes, against 3 in the packed
    // format above.
    case PA_SAMPLE_S24_32LE:
        type = SampleType::int24in32;
        break;
    case PA_SAMPLE_S32LE:
        type = SampleType::int32;
        break;
    case PA_SAMPLE_FLOAT32LE:
        type = SampleType::float32;
        break;
    default:
        return std::nullopt;
    }
    return PcmFormat{type, sampleSpec.rate, sampleSpec.channels};
}

PulseRecordStream::PulseRecordStream(PulseConnection& connection, const char* streamName, const std::string& device,
                                     const pa_sample_spec* sampleSpec, std::chrono::milliseconds fragment,
                                     const std::string& failurePrefix, Callbacks callbacks)
    : connection_(connection), failurePrefix_(failurePrefix), callbacks_(std::move(callbacks)) {
    // Without a requested sample format, a placeholder that the FIX flags below replace
    // with the source's own.
    const pa_sample_spec placeholder =
        sampleSpec != nullptr ? *sampleSpec : pa_sample_spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    stream_ = pa_stream_new(connection_.context(), streamName, &placeholder, nullptr);
    if (stream_ == nullptr) throw CaptureError(failurePrefix_ + ": " + connection_.errorText() + ".");
    pa_stream_set_state_callback(stream_, onState, this);
    pa_stream_set_read_callback(stream_, onRead, this);
    pa_stream_set_moved_callback(stream_, onMoved, this);

    const auto usec = static_cast<pa_usec_t>(std::chrono::microseconds(fragment).count());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // With the placeholder, 10 ms is 480 frames of 8 bytes, or 3840 bytes. For a 44100 Hz, 16-bit
    // mono source the same size would last about 43.5 ms, which is why it is computed again once
    // the stream is ready.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(usec, &placeholder));
    const unsigned fix = sampleSpec == nullptr ? PA_STREAM_FIX_FORMAT | PA_STREAM_FIX_RATE | PA_STREAM_FIX_CHANNELS : 0;
    // ADJUST_LATENCY lets the server fit the source's latency to the fragment size, and DONT_MOVE
    // asks it to keep the stream on this device.
    const auto flags = static_cast<pa_stream_flags_t>(fix | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    std::string failure;
    if (pa_stream_connect_record(stream_, device.c_str(), &attr, flags) < 0) {
        failure = connection_.errorText();
    } else if (!connection_.waitFor([this] {
                   const pa_stream_state_t state = pa_stream_get_state(stream_);
                   return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
               })) {
        failure = "Timeout";
    } else if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        failure = connection_.errorText();
    }
    // The destructor does not run when a constructor throws, so the stream is released here.
    // fail() has stayed silent because ready_ is still false, which leaves the exception as the
    // only report.
    if (!failure.empty()) {
        release();
        throw CaptureError(failurePrefix_ + ": " + failure + ".");
    }
    // From here on failures go to the callback. The lock is held, so no state change can slip in
    // between the check above and this line.
    ready_ = true;
    spec_ = *pa_stream_get_sample_spec(stream_);
    // Now that the real sample format is known, ask for fragments of the wanted duration.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(usec, &spec_));
    if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) pa_operation_unref(op);
}

PulseRecordStream::~PulseRecordStream() { release(); }

void PulseRecordStream::release() {
    if (stream_ == nullptr) return;
    // The callbacks go first, because disconnecting moves the stream to the terminated state,
    // which onState() would report as a failure.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

std::uint32_t PulseRecordStream::deviceIndex() const { return pa_stream_get_device_index(stream_); }

std::string PulseRecordStream::deviceName() const {
    const char* name = pa_stream_get_device_name(stream_);
    return name != nullptr ? name : "";
}

void PulseRecordStream::fail(const std::string& message) {
    // Before the stream is ready, the constructor reports by throwing.
    if (!ready_ || failed_) return;
    failed_ = true;
    if (callbacks_.failed) callbacks_.failed(message);
}

void PulseRecordStream::onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    self->connection_.signal();
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        self->fail(self->connection_.errorText());
    }
}

void PulseRecordStream::onRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const pa_sample_spec& sampleSpec = *pa_stream_get_sample_spec(stream);
    // Everything readable now becomes one buffer: fragments that arrive
    // together reach the consumer together.
    self->gathered_.clear();
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t length = 0;
        if (pa_stream_peek(stream, &data, &length) < 0) {
            self->fail(self->connection_.errorText());
            return;
        }
        // Zero length means that the buffer is empty, and then there is nothing to drop. A hole
        // differs by having a length but no data; it must be dropped like real data, or the next
        // peek would return it again.
        if (length == 0) break;
        // A hole (no data for `length` bytes) is skipped.
        if (data != nullptr) {
            const auto* bytes = static_cast<const std::byte*>(data);
            self->gathered_.insert(self->gathered_.end(), bytes, bytes + length);
        }
        pa_stream_drop(stream);
    }
    // The bytes were copied because dropping a fragment invalidates PulseAudio's pointer. The span
    // refers to gathered_, which the next read clears, so a consumer must copy whatever it keeps.
    if (!self->gathered_.empty() && self->callbacks_.data) self->callbacks_.data(self->gathered_, sampleSpec);
}

void PulseRecordStream::onMoved(pa_stream*, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    if (self->callbacks_.moved) self->callbacks_.moved();
}

}  // namespace vantorel
