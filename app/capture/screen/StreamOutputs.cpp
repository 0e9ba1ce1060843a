/*
 * Both deliver functions copy the shared pointers under the lock and call through the copies. The
 * copies keep a receiver alive during its call, and an audio output removed meanwhile may still
 * get the current block.
 */
#include "app/capture/screen/StreamOutputs.h"

#include "app/capture/screen/StreamError.h"

#include <algorithm>

namespace vantorel {

std::error_code StreamOutputs::addScreenOutput(std::shared_ptr<ScreenSampleOutput> output) {
    std::lock_guard lock(mutex_);
    if (screen_) return make_error_code(StreamError::alreadyRunning);
    screen_ = std::move(output);
    return {};
}

std::error_code StreamOutputs::addAudioOutput(std::shared_ptr<AudioSampleOutput> output) {
    std::lock_guard lock(mutex_);
    audio_.push_back(std::move(output));
    return {};
}

std::error_code StreamOutputs::removeAudioOutput(const std::shared_ptr<AudioSampleOutput>& output) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(audio_.begin(), audio_.end(), output);
    if (it == audio_.end()) return make_error_code(StreamError::notRunning);
    // Removes one entry only: an output added twice still receives each block once.
    audio_.erase(it);
    return {};
}

void StreamOutputs::deliver(const ScreenSample& sample) {
    std::shared_ptr<ScreenSampleOutput> output;
    {
        std::lock_guard lock(mutex_);
        output = screen_;
    }
    if (output) output->receiveScreenSample(sample);
}

void StreamOutputs::deliverAudio(const AudioSample& sample) {
    {
        std::lock_guard lock(mutex_);
        audioTargets_.assign(audio_.begin(), audio_.end());
    }
    for (const auto& output : audioTargets_) output->didOutputAudioSample(sample);
    // Drops the references but keeps the capacity, so a removed output is not held until the next
    // block.
    audioTargets_.clear();
}

}  // namespace vantorel
