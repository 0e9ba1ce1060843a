// The sound half of CaptureController: enabling and stopping system sound and the microphone
// while a stream runs, routing their packets to onAudio, and reporting their failures. All on
// the main executor; every step re-checks that its phase is still the current one (and the
// delivery it belongs to) after each suspension.
#include "app/capture/controller/CaptureController.h"

#include "app/capture/CaptureError.h"
#include "app/capture/controller/Suspend.h"
#include "app/capture/screen/StreamError.h"
#include "app/capture/sound/pulse/PulseMicrophoneSource.h"
#include "core/models/AudioSource.h"
#include "core/models/ErrorText.h"
#include "core/wire/AccessUnit.h"

#include <boost/asio/post.hpp>

namespace vantorel {

namespace asio = boost::asio;

// As in CaptureController.cpp, arguments of co_await expressions are named locals: GCC 12
// destroys some temporaries of a co_await full-expression twice.

namespace {

constexpr std::uint8_t systemSource = rawValue(AudioSource::system);
constexpr std::uint8_t microphoneSource = rawValue(AudioSource::microphone);

constexpr const char* microphonePermissionText =
    "Microphone permission is required. Allow microphone access in your desktop's privacy settings.";

}  // namespace

// Hands the stream a copy of the configuration, so changes made to configuration_ while the update
// is pending do not reach it. stream_ must be set on entry, because the lambda calls through the
// raw pointer; enableAudio and stopAudio both check it first.
asio::awaitable<void> CaptureController::updateStream(StreamConfiguration configuration) {
    ScreenStream* stream = stream_.get();
    std::function<void(StreamCompletion)> update = [stream, configuration](StreamCompletion done) {
        stream->updateConfiguration(configuration, std::move(done));
    };
    co_await awaitStream(std::move(update));
}

// The returned callback only posts to the main executor, so a source may call it from its own
// thread. It holds the controller and the delivery weakly: the audio output and the microphone
// keep this callback, and strong references would tie their lifetimes together.
std::function<void(const std::string&)> CaptureController::sourceFailure(
    std::uint8_t source, const std::shared_ptr<CaptureDelivery>& delivery, const PhaseToken& token) {
    std::weak_ptr<CaptureController> weak = weak_from_this();
    std::weak_ptr<CaptureDelivery> weakDelivery = delivery;
    return [weak, weakDelivery, source, token, main = main_](const std::string& message) {
        asio::post(main, [weak, weakDelivery, source, token, message] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(token)) return;
            // The delivery is compared inside the task, since the sound may have been stopped or
            // enabled anew between the post and this point. A late failure of an old source then
            // ends here instead of switching off its successor.
            self->spawnInPhase([weak, weakDelivery, source, token, message]() -> asio::awaitable<void> {
                auto self = weak.lock();
                auto delivery = weakDelivery.lock();
                if (!self || !delivery || self->delivery_ != delivery) co_return;
                co_await self->audioFailed(source, message, token);
            });
        });
    };
}

asio::awaitable<void> CaptureController::enableAudio(bool system, bool microphone) {
    auto self = shared_from_this();
    if (!stream_ || !configuration_) co_return;
    const PhaseToken token = phase_;
    std::weak_ptr<CaptureController> weak = weak_from_this();

    auto delivery = CaptureDelivery::create(main_, [weak](std::vector<AudioPacket>& batch) {
        for (AudioPacket& packet : batch) {
            // Flags are read per packet: onAudio may switch a source off.
            auto self = weak.lock();
            if (!self) return;
            // The source is read from the packet's first byte. An empty packet has none and falls
            // under the microphone's flag.
            const bool fromSystem = !packet.bytes.empty() && wire::audioSourceOf(packet.bytes[0]) == systemSource;
            const bool wanted = fromSystem ? self->systemEnabled_ : self->microphoneEnabled_;
            if (wanted && self->onAudio) self->onAudio(std::move(packet.bytes), packet.capturedAt);
        }
    });
    delivery->setCodec(audioCodec_);
    // The delivery becomes current before any source is attached, because the failure callbacks
    // and the microphone task give up when delivery_ is not the one they were made for.
    delivery_ = delivery;
    phase_->retriedAudio = false;
    // Both flags are set before the first suspension, so a stop that arrives during the stream
    // update can clear them and the check before the microphone start sees it.
    systemEnabled_ = system;
    microphoneEnabled_ = microphone;

    if (system) {
        auto output = std::make_shared<SystemAudioOutput>(delivery, sourceFailure(systemSource, delivery, token));
        // The exception is carried out of the handler because co_await is not allowed inside a
        // catch block.
        std::exception_ptr error;
        try {
            // An error code is thrown so that a refused output and a failed update share one path.
            // After a refusal audioOutput_ and capturesAudio are still untouched, so the later
            // stopAudio has no stream update to undo.
            if (auto added = stream_->addAudioOutput(output)) throw std::system_error(added);
            audioOutput_ = output;
            configuration_->capturesAudio = true;
            StreamConfiguration configuration = *configuration_;
            co_await updateStream(configuration);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            // A cancelled task or a replaced delivery ends quietly: the sound this error belongs
            // to is no longer the current one.
            if (isCancellation(error) || delivery_ != delivery) co_return;
            std::string message = errorDescription(error);
            co_await audioFailed(systemSource, message, token);
        }
    }

    // The microphone does not depend on system sound: it starts even when that has just failed,
    // provided nothing stopped it meanwhile. It runs as a task of its own, so enableAudio does not
    // wait for the permission answer.
    if (delivery_ == delivery && microphoneEnabled_) {
        spawnInPhase([weak, delivery, token]() -> asio::awaitable<void> {
            if (auto self = weak.lock()) co_await self->startMicrophone(delivery, token);
        });
    }
}

asio::awaitable<void> CaptureController::startMicrophone(std::shared_ptr<CaptureDelivery> delivery, PhaseToken token) {
    auto self = shared_from_this();
    if (delivery_ != delivery || !microphoneEnabled_) co_return;

    std::shared_ptr<MicrophoneAccess> access = settings_.microphoneAccess;
    if (!access) access = std::make_shared<GrantedMicrophoneAccess>();
    std::function<void(Resume<bool>)> ask = [access](Resume<bool> resume) {
        access->requestAccess([resume](bool granted) { resume(nullptr, granted); });
    };
    const bool granted = co_await suspend<bool>(main_, std::move(ask));
    // The permission answer can take as long as the user likes. If the microphone was switched off
    // or the delivery replaced meanwhile, even a refusal is dropped without a report.
    if (delivery_ != delivery || !microphoneEnabled_) co_return;
    if (!granted) {
        std::string message = microphonePermissionText;
        co_await audioFailed(microphoneSource, message, token);
        co_return;
    }

    std::unique_ptr<MicrophoneSource> source =
        settings_.microphone ? settings_.microphone() : std::make_unique<PulseMicrophoneSource>();
    // The microphone's Opus step runs where its packets are made, on its queue.
    auto opus = std::make_shared<OpusPacketEncoder>();
    auto microphone = std::make_unique<MicrophoneCapture>(
        std::move(source),
        [delivery, opus](Bytes packet, ContinuousClock::time_point capturedAt) {
            // The codec is read for each packet, so a change through setAudioCodec reaches a
            // microphone that is already running.
            opus->encode(std::move(packet), delivery->codec(),
                         [&](Bytes out) { delivery->audio(std::move(out), capturedAt); });
        },
        sourceFailure(microphoneSource, delivery, token));
    // The plain pointer is taken before the move empties the local. The capture is stored before
    // start() so that, when starting throws, audioFailed leads to stopAudio, which finds it in
    // microphone_ and stops it.
    MicrophoneCapture* started = microphone.get();
    microphone_ = std::move(microphone);
    std::exception_ptr error;
    try {
        started->start();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        std::string message = errorDescription(error);
        co_await audioFailed(microphoneSource, message, token);
    }
}

// The codec is remembered for the next delivery as well as applied to the current one, so it may
// be set before sound is enabled.
void CaptureController::setAudioCodec(AudioCodec codec) {
    audioCodec_ = codec;
    if (delivery_) delivery_->setCodec(codec);
}

asio::awaitable<void> CaptureController::audioFailed(std::uint8_t source, std::string message, PhaseToken token) {
    auto self = shared_from_this();
    if (!isCurrent(token)) co_return;
    // The flag makes a failure count once. If the microphone reports two errors, the first finds
    // the flag true and stopAudio clears it before suspending; the second finds it false and
    // returns without calling onAudioFailure.
    const bool enabled = source == microphoneSource ? microphoneEnabled_ : systemEnabled_;
    if (!enabled) co_return;  // switched off already: reported or no longer wanted
    if (onAudioFailure) onAudioFailure(source, message);
    std::optional<std::uint8_t> which = source;
    co_await stopAudio(which);
}

// Without a source both are stopped and the delivery is dropped; with one, the other keeps running
// on the same delivery. An unknown source value is ignored.
asio::awaitable<void> CaptureController::stopAudio(std::optional<std::uint8_t> source) {
    auto self = shared_from_this();
    const PhaseToken token = phase_;
    if (source && *source != systemSource && *source != microphoneSource) co_return;
    if (!source) discardAudio();

    if (!source || *source == microphoneSource) {
        microphoneEnabled_ = false;
        // The member is emptied before stop() runs, so a nested or repeated stop finds nothing
        // left to stop.
        if (auto microphone = std::exchange(microphone_, nullptr)) microphone->stop();
        if (delivery_) delivery_->removePackets(microphoneSource);
        // The microphone is not part of the stream's configuration, so stopping it alone needs no
        // update.
        if (source) co_return;
    }

    systemEnabled_ = false;
    if (delivery_) delivery_->removePackets(systemSource);
    if (audioOutput_ && stream_) stream_->removeAudioOutput(audioOutput_);  // an error changes nothing
    audioOutput_.reset();

    if (!stream_ || !configuration_ || !configuration_->capturesAudio) co_return;
    // Cleared before the suspension, so a second stop during the update returns at the check above
    // instead of sending another one.
    configuration_->capturesAudio = false;
    const std::weak_ptr<CaptureOutput> output = streamOutput_;
    std::exception_ptr error;
    try {
        StreamConfiguration configuration = *configuration_;
        co_await updateStream(configuration);
    } catch (...) {
        error = std::current_exception();
    }
    // The error matters only if the phase and the stream output are still those from before the
    // wait; otherwise it concerns a capture that has already ended or been replaced.
    if (!error || isCancellation(error) || !isCurrent(token) || !isCurrentOutput(output)) co_return;
    const std::string description = errorDescription(error);
    // A system-sound error costs only the sound and the video is recovered without it. Any other
    // error ends the capture, with onFailure told before stop() runs.
    if (isSystemAudioError(error)) {
        co_await recoverVideoOnly(description, token);
    } else {
        if (onFailure)
            onFailure(
                std::make_exception_ptr(CaptureError("Could not update screen capture settings: " + description)));
        co_await stop();
    }
}

// Needs no suspension, so the sound is off when it returns. It leaves audioOutput_ and the
// stream's configuration alone; stopAudio deals with those afterwards. Calling it again does
// nothing further.
void CaptureController::discardAudio() {
    if (auto delivery = std::exchange(delivery_, nullptr)) delivery->deactivate();
    systemEnabled_ = false;
    microphoneEnabled_ = false;
    if (auto microphone = std::exchange(microphone_, nullptr)) microphone->stop();
}

}  // namespace vantorel
