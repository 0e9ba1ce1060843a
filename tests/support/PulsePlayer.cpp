/*
 * Wraps one blocking libpulse-simple playback stream, opened in the constructor and freed in the
 * destructor. Opening and writing report failures as exceptions carrying PulseAudio's error text,
 * while the latency query and drain do not.
 */
#include "tests/support/PulsePlayer.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <stdexcept>

namespace vantorel::test {

PulsePlayer::PulsePlayer(const std::string& server, const std::string& sink, pa_sample_spec sampleSpec,
                         std::chrono::milliseconds latency) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Turns the latency into bytes of this sample format: 20 ms of 48 kHz 16-bit stereo is 960
    // frames of 4 bytes, so 3840. The fields set to -1 are left for the server to choose.
    attr.tlength = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(std::chrono::microseconds(latency).count()), &sampleSpec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(server.c_str(), "vantorel-test", PA_STREAM_PLAYBACK, sink.c_str(), "test tone", &sampleSpec,
                            nullptr, &attr, &error);
    if (stream_ == nullptr)
        throw std::runtime_error(std::string("cannot play into ") + sink + ": " + pa_strerror(error));
}

PulsePlayer::~PulsePlayer() {
    if (stream_ != nullptr) pa_simple_free(stream_);
}

void PulsePlayer::write(std::span<const std::byte> bytes) {
    int error = 0;
    if (pa_simple_write(stream_, bytes.data(), bytes.size(), &error) < 0) {
        throw std::runtime_error(std::string("playback failed: ") + pa_strerror(error));
    }
}

std::chrono::microseconds PulsePlayer::latency() {
    int error = 0;
    const pa_usec_t usec = pa_simple_get_latency(stream_, &error);
    // The call signals failure with the largest pa_usec_t value, which is reported here as zero
    // latency.
    return std::chrono::microseconds(usec == static_cast<pa_usec_t>(-1) ? 0 : usec);
}

// Blocks until what was written has been played. An error is dropped, so the caller cannot tell a
// failed drain from a finished one.
void PulsePlayer::drain() {
    int error = 0;
    pa_simple_drain(stream_, &error);
}

}  // namespace vantorel::test
