/*
 * Keeps at most one system-sound recorder and starts or stops it to match the configuration given
 * to apply(). A set recorder_ means recording; factory exceptions and start failures become an
 * error code.
 */
#include "app/capture/screen/SystemSoundCapture.h"

#include "app/capture/screen/StreamError.h"

#include <exception>

namespace vantorel {

SystemSoundCapture::SystemSoundCapture(SystemSoundRecorderFactory factory, SystemSoundRecorder::Samples deliver,
                                       std::function<void()> failed)
    : factory_(std::move(factory)), deliver_(std::move(deliver)), failed_(std::move(failed)) {}

SystemSoundCapture::~SystemSoundCapture() { stop(); }

std::error_code SystemSoundCapture::apply(const StreamConfiguration& configuration) {
    if (!configuration.capturesAudio) {
        stop();
        return {};
    }
    if (recorder_) return {};
    if (!factory_) return make_error_code(StreamError::audioCaptureFailedToStart);
    try {
        auto recorder = factory_();
        // The recorder is stored only after start() returns, so when it throws, recorder_ stays
        // empty and a later apply() tries again. The failure callback holds a copy of failed_, not
        // this object.
        recorder->start(configuration.sampleRate, configuration.channelCount, deliver_,
                        [failed = failed_](const std::string&) { failed(); });
        recorder_ = std::move(recorder);
        return {};
    } catch (const std::exception&) {
        return make_error_code(StreamError::audioCaptureFailedToStart);
    }
}

void SystemSoundCapture::stop() {
    if (!recorder_) return;
    recorder_->stop();
    recorder_.reset();
}

}  // namespace vantorel
