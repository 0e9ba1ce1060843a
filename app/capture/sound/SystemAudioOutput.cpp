#include "app/capture/sound/SystemAudioOutput.h"

#include <exception>

namespace vantorel {

SystemAudioOutput::SystemAudioOutput(std::shared_ptr<CaptureDelivery> delivery, Failure failure)
    : delivery_(std::move(delivery)),
      failure_(std::move(failure)),
      deliver_([this](Bytes packet) { delivery_->audio(std::move(packet), capturedAt_); }),
      sink_([this](Bytes packet) { opus_.encode(std::move(packet), delivery_->codec(), deliver_); }) {}

void SystemAudioOutput::didOutputAudioSample(const AudioSample& sample) {
    if (failed_) return;
    capturedAt_ = ContinuousClock::now();
    try {
        encoder_.encode(sample, sink_);
    } catch (const std::exception& e) {
        failed_ = true;
        if (failure_) failure_(e.what());
    }
}

}  // namespace vantorel
