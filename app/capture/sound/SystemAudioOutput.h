// SystemAudioOutput is the screen stream's audio output: it receives the
// stream's system sound on the `app.vantorel.capture.audio` queue, encodes it
// with source tag 0 (as PCM, or as Opus while the delivery's codec says so) and
// queues the packets on a CaptureDelivery. Invalid samples are skipped; after
// its first failure it ignores everything.
//
// didOutputAudioSample() on the stream's audio queue only (one call at a
// time). `failure` runs once, on that queue. Shared by the controller and the
// stream it is attached to.
#pragma once

#include "app/capture/sound/AudioSampleOutput.h"
#include "app/capture/sound/CaptureDelivery.h"
#include "app/capture/sound/OpusPacketEncoder.h"
#include "app/capture/sound/PcmEncoder.h"

#include <functional>
#include <memory>
#include <string>

namespace vantorel {

class SystemAudioOutput final : public AudioSampleOutput {
public:
    using Failure = std::function<void(const std::string& message)>;

    SystemAudioOutput(std::shared_ptr<CaptureDelivery> delivery, Failure failure);

    void didOutputAudioSample(const AudioSample& sample) override;

    const std::shared_ptr<CaptureDelivery>& delivery() const { return delivery_; }

private:
    const std::shared_ptr<CaptureDelivery> delivery_;
    const Failure failure_;
    PcmEncoder encoder_;
    OpusPacketEncoder opus_;
    bool failed_ = false;
    ContinuousClock::time_point capturedAt_;
    const OpusPacketEncoder::PacketSink deliver_;
    const PcmEncoder::PacketSink sink_;
};

}  // namespace vantorel
