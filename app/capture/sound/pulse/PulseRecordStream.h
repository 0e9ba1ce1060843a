// A PulseAudio recording stream of one source, in a requested sample format or
// in the source's own. Internal to the pulse layer.
//
// Create, use and destroy it with the connection's Lock held. Its callbacks
// run on PulseAudio's thread (lock held); none runs after destruction.
#pragma once

#include "app/capture/sound/PcmFormat.h"
#include "app/capture/sound/pulse/PulseConnection.h"

#include <pulse/stream.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantorel {

// The PCM layout of a PulseAudio sample format; none for non-linear or
// big-endian formats.
std::optional<PcmFormat> pcmFormatOf(const pa_sample_spec& sampleSpec);

class PulseRecordStream {
public:
    struct Callbacks {
        // Recorded bytes (whole frames) in the stream's sample format.
        std::function<void(std::span<const std::byte>, const pa_sample_spec&)> data;
        std::function<void(std::string message)> failed;  // the stream died (not by destruction)
        std::function<void()> moved;                      // the server moved it to another source
    };

    // Connects to `device` and waits until the stream records, in `sampleSpec` or,
    // when it is null, in the source's own format. Throws
    // CaptureError("<failurePrefix>: <PulseAudio's text>.").
    PulseRecordStream(PulseConnection& connection, const char* streamName, const std::string& device,
                      const pa_sample_spec* sampleSpec, std::chrono::milliseconds fragment,
                      const std::string& failurePrefix, Callbacks callbacks);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    const pa_sample_spec& sampleSpec() const { return spec_; }
    std::uint32_t deviceIndex() const;
    std::string deviceName() const;

private:
    static void onState(pa_stream* stream, void* userdata);
    static void onRead(pa_stream* stream, std::size_t bytes, void* userdata);
    static void onMoved(pa_stream* stream, void* userdata);
    void fail(const std::string& message);
    void release();

    PulseConnection& connection_;
    const std::string failurePrefix_;
    Callbacks callbacks_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_{};
    std::vector<std::byte> gathered_;  // PulseAudio's thread; keeps its storage
    bool ready_ = false;
    bool failed_ = false;
};

}  // namespace vantorel
