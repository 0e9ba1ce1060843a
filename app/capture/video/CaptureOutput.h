// CaptureOutput: the receiver of one screen stream's samples and of its stop error. Keeps only
// the newest frame (a single-slot mailbox), encodes on its own pacing thread
// (`app.vantorel.capture.h264`: each frame as it arrives, at most one per half tick, and a tick
// after a quiet interval) with a ScreenVideo, hands at most one access unit at a time to
// the main executor (or each one straight to a thread-safe direct handler), and routes stream
// and encoder failures.
//
// Threads: screen samples arrive on the stream's `app.vantorel.capture.samples` thread; stop
// errors on any stream thread; enableFailures() and teardown() are called on the main executor.
// The video handler runs on the main executor and is awaited before the next frame is encoded.
// The failure handlers run on whatever thread found the failure and must move to the main
// executor themselves. Ownership: shared (the controller and the stream hold it; a hand-off in
// progress holds it until it ends); the pacing thread is joined when the last owner lets go,
// which must not be the pacing thread itself (it never holds a reference).
#pragma once

#include "app/capture/screen/StreamOutput.h"
#include "app/capture/video/ScreenVideo.h"
#include "core/models/Bytes.h"
#include "core/models/ContinuousClock.h"
#include "core/models/VideoSteering.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace vantorel {

class CaptureOutput final : public ScreenSampleOutput,
                            public StreamStopObserver,
                            public std::enable_shared_from_this<CaptureOutput> {
public:
    static constexpr const char* sampleQueueLabel = "app.vantorel.capture.samples";
    static constexpr const char* videoQueueLabel = "app.vantorel.capture.h264";

    using VideoHandler = std::function<boost::asio::awaitable<void>(Bytes, ContinuousClock::time_point)>;
    using AudioStreamFailureHandler = std::function<void(std::string message)>;
    using FailureHandler = std::function<void(std::exception_ptr error)>;

    struct Settings {
        // The frame interval: a tick comes this long after the last encode while no frame
        // arrives; frames are encoded at least half of it apart.
        std::chrono::nanoseconds tickInterval{33'333'333};
        ScreenVideo::Settings video;
        // Called on the pacing thread after every encoded frame (for measurements).
        std::function<void(const ScreenVideo::Timings&, std::size_t bytes)> encoded;
        // Called on the pacing thread with every access unit and the frame it encodes, before
        // the unit is handed on (for picture quality measurements).
        std::function<void(const FrameBuffer& frame, const Bytes& unit)> inspected;
        // Called on the stream's sample thread with every sample (for measurements).
        std::function<void(const ScreenSample&)> sampled;
        // When set, every access unit goes to this handler on the pacing thread itself instead
        // of to the video handler on the main executor: it must be thread-safe and must not
        // block. The next frame is encoded at the next tick, as usual. One unit may still
        // arrive while teardown() runs.
        std::function<void(Bytes, ContinuousClock::time_point)> directVideo;
        // When set, the encoder follows it before every frame: a key frame when asked for
        // (a unit was lost on the way); and, once engaged (the server reports what reaches the
        // helper), the bit rate, the frame rate and scale that rate carries
        // (RateController::shape), and no encode while a unit still waits to be sent.
        std::shared_ptr<VideoSteering> steering;
    };

    // Starts the pacing thread at once; its first tick is immediate.
    static std::shared_ptr<CaptureOutput> create(boost::asio::any_io_executor mainExecutor, VideoHandler video,
                                                 AudioStreamFailureHandler audioStreamFailure, FailureHandler failure,
                                                 Settings settings);
    static std::shared_ptr<CaptureOutput> create(boost::asio::any_io_executor mainExecutor, VideoHandler video,
                                                 AudioStreamFailureHandler audioStreamFailure, FailureHandler failure);
    ~CaptureOutput() override;
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    // Main executor: from now on stream failures are routed; one that came earlier is routed now.
    void enableFailures();
    // Main executor: stops the pacing, drops the waiting frame and cancels a hand-off in
    // progress. Nothing is encoded, delivered or reported afterwards.
    void teardown();
    bool isActive() const;

    void receiveScreenSample(const ScreenSample& sample) override;
    void didStopWithError(std::error_code error) override;

private:
    struct Private {};

public:
    CaptureOutput(Private, boost::asio::any_io_executor mainExecutor, VideoHandler video,
                  AudioStreamFailureHandler audioStreamFailure, FailureHandler failure, Settings settings);

private:
    void run(std::stop_token stop);
    // Encodes the waiting frame if one is due; true when the encoder made a unit of a new
    // frame (not the still picture encoded again).
    bool tick();
    void route(std::error_code error);
    void handOff(Bytes bytes, ContinuousClock::time_point instant);

    const boost::asio::any_io_executor main_;
    const VideoHandler submitVideo_;
    const AudioStreamFailureHandler audioStreamFailure_;
    const FailureHandler failure_;
    const Settings settings_;

    // Pacing thread only.
    std::unique_ptr<ScreenVideo> screen_;
    std::chrono::nanoseconds interval_;  // between encodes of new frames (steered)
    // Follows settings_.steering before an encode; false when the frame is to be skipped.
    bool steer();

    // Main executor only.
    boost::asio::cancellation_signal handOffSignal_;

    mutable std::mutex lock_;  // guards the six fields below
    bool active_ = true;
    bool videoBusy_ = false;
    FramePtr latestVideo_;
    bool clearVideo_ = false;
    bool failuresEnabled_ = false;
    std::error_code pendingFailure_;

    std::mutex timerMutex_;  // guards frameArrived_
    std::condition_variable_any timerWake_;
    bool frameArrived_ = false;  // a frame came since the pacing thread last looked
    std::jthread videoTimer_;    // last: stopped and joined before the rest goes away
};

}  // namespace vantorel
