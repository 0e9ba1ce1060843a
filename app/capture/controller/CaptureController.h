// CaptureController: the single owner of screen capture for the life of the application. Lets
// the host choose a display, starts a stream of it that leaves the application's own windows
// out, feeds its frames through a CaptureOutput to `onVideo`, and stops everything again.
// Where it is lives in one Phase; a choice, a start and a stop each enter a new phase, which
// cancels the tasks of the one left and makes every step still in flight for it stale (it
// ends without effect), so nothing of an older operation touches the state.
//
// Thread affinity: everything, including the callbacks, runs on the main executor given at
// construction; call the operations only from coroutines running there. Ownership: create()
// returns a shared pointer; tasks and pipeline callbacks hold the controller weakly.
//
// The sound half (enableAudio, stopAudio, discardAudio, audioFailed; CaptureControllerAudio.cpp)
// switches system sound and the microphone on and off while a stream runs, routes their packets
// to `onAudio` and turns their failures into `onAudioFailure` reports; recoverVideoOnly()
// restarts the stream without sound when its system-sound capture stops it.
#pragma once

#include "app/capture/controller/DisplayChooser.h"
#include "app/capture/screen/PrivateWindows.h"
#include "app/capture/screen/ScreenCapturePlatform.h"
#include "app/capture/sound/CaptureDelivery.h"
#include "app/capture/sound/MicrophoneAccess.h"
#include "app/capture/sound/MicrophoneCapture.h"
#include "app/capture/sound/SystemAudioOutput.h"
#include "app/capture/video/CaptureOutput.h"
#include "core/async/TaskGroup.h"
#include "core/models/Bytes.h"
#include "core/models/ContinuousClock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

class CaptureController : public std::enable_shared_from_this<CaptureController> {
public:
    // Where the controller is. The allowed transitions (any other is a fault):
    //   idle       -> choosing (chooseDisplay), starting (start), stopping (stop)
    //   choosing   -> idle (the choice ended, whatever its outcome), stopping
    //   starting   -> capturing (the stream runs, failures are reported), stopping (also a
    //                 failed start)
    //   capturing  -> recovering (system sound stopped the stream: restart without it), stopping
    //   recovering -> capturing (restarted), stopping
    //   stopping   -> idle (the stream is released), choosing, starting, stopping
    // Entering choosing, starting or stopping makes a new phase with an identity of its own; the
    // other transitions keep the phase's identity and its tasks. Choosing, starting, capturing
    // and recovering exclude one another; a display can be chosen only while idle or stopping.
    enum class Phase { idle, choosing, starting, capturing, recovering, stopping };

    struct Settings {
        // Pacing and encoder settings of every CaptureOutput (tests and benchmarks change them).
        CaptureOutput::Settings output;
        // Makes the microphone's source; empty: PulseAudio's default source.
        MicrophoneSourceFactory microphone;
        // Asked before the microphone starts; empty: always granted (PulseAudio has no permission).
        std::shared_ptr<MicrophoneAccess> microphoneAccess;
    };

    static std::shared_ptr<CaptureController> create(boost::asio::any_io_executor mainExecutor,
                                                     std::shared_ptr<ScreenCapturePlatform> platform,
                                                     std::shared_ptr<DisplayChooser> chooser, Settings settings);
    static std::shared_ptr<CaptureController> create(boost::asio::any_io_executor mainExecutor,
                                                     std::shared_ptr<ScreenCapturePlatform> platform,
                                                     std::shared_ptr<DisplayChooser> chooser);
    ~CaptureController();
    CaptureController(const CaptureController&) = delete;
    CaptureController& operator=(const CaptureController&) = delete;

    // Awaited for every encoded frame of the current stream: an Annex B access unit and its
    // capture instant. The next frame is not handed over before it returns.
    std::function<boost::asio::awaitable<void>(Bytes, ContinuousClock::time_point)> onVideo;
    // When set, every encoded frame goes here instead of to onVideo: called on the encoder
    // thread (`app.vantorel.capture.h264`) without a hop through the main executor, so it must
    // be thread-safe and must not block. Read when a stream starts. A stream's last frame may
    // still arrive while stop() runs: the receiver drops what it no longer wants.
    std::function<void(Bytes, ContinuousClock::time_point)> videoSink;
    // When set, the encoder follows it (the connection's rate controller, key frame requests
    // after a lost unit, the units waiting to be sent). Read when a stream starts.
    std::shared_ptr<VideoSteering> videoSteering;
    // Audio packets (source byte first) with their capture instant.
    std::function<void(Bytes, ContinuousClock::time_point)> onAudio;
    // An audio source failed: the source number (0 system sound, 1 microphone) and the text.
    std::function<void(std::optional<std::uint8_t>, std::string)> onAudioFailure;
    // The running capture failed; the controller stops itself right after the call.
    std::function<void(std::exception_ptr)> onFailure;

    // Lets the host choose a display: one is taken without asking, several are offered in the
    // DisplayChooser (`onChooser` runs just before it is shown). Throws Cancelled when the host
    // cancels or the choice was superseded, CaptureError or the platform's error otherwise.
    boost::asio::awaitable<void> chooseDisplay(std::function<void()> onChooser);
    // Starts capturing the chosen display; `screenStarted` is awaited once the stream runs and
    // before stream failures are reported. On failure everything this call started is stopped
    // before the error is thrown.
    boost::asio::awaitable<void> start(std::function<boost::asio::awaitable<void>()> screenStarted);
    // Stops capture and any open display choice, and invalidates everything in flight. Never
    // fails; the chosen display is kept.
    boost::asio::awaitable<void> stop();

    // Switches the wanted sources on while a stream runs (nothing happens without one). Never
    // throws: failures arrive through onAudioFailure and switch their source off. Switch all
    // audio off with stopAudio(nullopt) before enabling it again.
    boost::asio::awaitable<void> enableAudio(bool system, bool microphone);
    // Switches one source (0 system sound, 1 microphone) or, with nullopt, both off and drops
    // their queued packets; for system sound the stream stops capturing audio. Never throws.
    boost::asio::awaitable<void> stopAudio(std::optional<std::uint8_t> source);
    // Drops all queued audio at once and stops the microphone; the stream's audio output stays.
    void discardAudio();

    // The host's private windows (window-system ids): every stream, the running one included,
    // paints their visible part neutrally from its next frame on. Kept across streams; the
    // portal source cannot apply them.
    void setPrivateWindows(std::vector<std::uint32_t> windows);

    bool isSystemAudioEnabled() const { return systemEnabled_; }
    // The codec of the packets to come, for every source (PCM until set): Opus while the
    // helper's page decodes it. Packets already made keep theirs.
    void setAudioCodec(AudioCodec codec);
    AudioCodec audioCodec() const { return audioCodec_; }
    bool isMicrophoneEnabled() const { return microphoneEnabled_; }

    // The stream settings for a display of width x height pixels: scaled to fit 1920 x 1080
    // (never up), even sizes of at least 2, 30 frames per second at most, cursor shown.
    static StreamConfiguration screenConfiguration(int width, int height);

    std::optional<std::uint32_t> selectedDisplayID() const { return selectedDisplayID_; }
    Phase phase() const { return phase_->kind; }
    bool isChoosing() const { return phase() == Phase::choosing; }
    bool isStarting() const { return phase() == Phase::starting; }
    // A stream runs (or is being restarted without sound).
    bool isCapturing() const { return phase() == Phase::capturing || phase() == Phase::recovering; }
    // The configuration of the running stream.
    const std::optional<StreamConfiguration>& configuration() const { return configuration_; }

private:
    struct Private {};

public:
    CaptureController(Private, boost::asio::any_io_executor mainExecutor,
                      std::shared_ptr<ScreenCapturePlatform> platform, std::shared_ptr<DisplayChooser> chooser,
                      Settings settings);

private:
    // One entered phase: its kind, what belongs to the capture run it is part of, and the tasks
    // started for it, which leaving it (entering a new phase) cancels.
    struct PhaseState {
        PhaseState(Phase kind, const boost::asio::any_io_executor& executor, TaskGroup::FailureHandler onFailure);
        Phase kind;
        // The one video-only restart of this capture run has been used.
        bool retriedAudio = false;
        TaskGroup tasks;
    };
    // What a step remembers of the phase it was made for: it goes on only while that phase is
    // the current one (compared by identity, never by value).
    using PhaseToken = std::weak_ptr<PhaseState>;

    // Leaves the current phase for a new one (cancelling the old one's tasks); returns its token.
    PhaseToken enter(Phase kind);
    // Moves the current phase on to `kind`, keeping its identity and its tasks.
    void advance(Phase kind);
    bool isCurrent(const PhaseToken& token) const;
    // Starts a task owned by the current phase.
    void spawnInPhase(std::function<boost::asio::awaitable<void>()> task);
    // Whether `output` is still the receiver of the running stream (a new output or a stop
    // makes an older one's callbacks stale).
    bool isCurrentOutput(const std::weak_ptr<CaptureOutput>& output) const;

    boost::asio::awaitable<void> checkToken(const PhaseToken& token);
    boost::asio::awaitable<ShareableContent> fetchContent();
    boost::asio::awaitable<void> awaitStream(std::function<void(StreamCompletion)> operation);
    boost::asio::awaitable<std::uint32_t> presentDisplayChoice(std::vector<DisplayInfo> displays);
    void dismissSelection();
    std::shared_ptr<CaptureOutput> makeOutput(const PhaseToken& token);
    // Called when the task running an operation was cancelled: stops capture unless something
    // newer has taken over since.
    void stopIfCurrent(const PhaseToken& token);
    boost::asio::awaitable<void> recoverVideoOnly(std::string message, PhaseToken token);
    boost::asio::awaitable<void> fail(std::exception_ptr error, PhaseToken token);
    boost::asio::awaitable<void> audioFailed(std::uint8_t source, std::string message, PhaseToken token);
    boost::asio::awaitable<void> startMicrophone(std::shared_ptr<CaptureDelivery> delivery, PhaseToken token);
    boost::asio::awaitable<void> updateStream(StreamConfiguration configuration);
    // A failure callback for a source of `delivery`: moves to the main executor and reports
    // through audioFailed while `delivery` is still the current one.
    std::function<void(const std::string&)> sourceFailure(std::uint8_t source,
                                                          const std::shared_ptr<CaptureDelivery>& delivery,
                                                          const PhaseToken& token);

    const boost::asio::any_io_executor main_;
    const std::shared_ptr<ScreenCapturePlatform> platform_;
    const std::shared_ptr<DisplayChooser> chooser_;
    const Settings settings_;

    std::shared_ptr<PhaseState> phase_;
    std::optional<std::uint32_t> selectedDisplayID_;
    std::unique_ptr<ScreenStream> stream_;
    std::shared_ptr<CaptureOutput> streamOutput_;
    std::optional<StreamConfiguration> configuration_;
    std::optional<ContentFilter> contentFilter_;
    const std::shared_ptr<PrivateWindows> privateWindows_ = std::make_shared<PrivateWindows>();
    AudioCodec audioCodec_ = AudioCodec::pcm;
    // The pending answer of the display dialog, and which presentation it belongs to.
    std::function<void(std::exception_ptr, std::uint32_t)> displayContinuation_;
    std::optional<std::uint64_t> displayAlert_;
    std::uint64_t presentations_ = 0;
    bool systemEnabled_ = false;
    bool microphoneEnabled_ = false;
    std::shared_ptr<CaptureDelivery> delivery_;
    std::shared_ptr<SystemAudioOutput> audioOutput_;
    std::unique_ptr<MicrophoneCapture> microphone_;

    // Tasks that outlive a phase: the stop after a cancelled operation.
    TaskGroup tasks_;
};

}  // namespace vantorel
