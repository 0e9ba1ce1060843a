#pragma once
// VideoSteering: what the connection tells the video encoder, across threads. The
// connection (its strand) sets the target its rate controller chose, asks for a key frame
// when it dropped a unit (so that the helper's reference chain restarts at once instead of
// at the next forced key frame), and says how many units wait to be sent; the encoder
// (the capture's h264 thread) reads all three before each frame, and says the frame interval
// it paces at (the rate controller's delay threshold follows it).
// Thread-safe; shared by the connection and the capture pipeline.

#include <atomic>
#include <mutex>

namespace vantorel {

class VideoSteering {
public:
    struct Target {
        // False until the server's first report: the encoder keeps its fixed settings.
        bool engaged = false;
        int bitRate = 5'000'000;  // bits per second
        friend bool operator==(const Target&, const Target&) = default;
    };

    void setTarget(Target target) {
        std::lock_guard guard(mutex_);
        target_ = target;
    }
    Target target() const {
        std::lock_guard guard(mutex_);
        return target_;
    }

    /// A unit was dropped on the way: the next frame must not depend on it.
    void requestKeyFrame() { keyFrame_.store(true); }
    /// True once per request.
    bool takeKeyFrameRequest() { return keyFrame_.exchange(false); }
    bool keyFrameRequested() const { return keyFrame_.load(); }

    /// The frame interval the encoder paces at now, in seconds (RateController::shape).
    void setFrameInterval(double seconds) { frameInterval_.store(seconds); }
    double frameInterval() const { return frameInterval_.load(); }

    /// Units encoded but not yet sent (on their way to the strand or in its queue).
    void setBacklog(int units) { backlog_.store(units); }
    void addBacklog(int units) { backlog_.fetch_add(units); }
    int backlog() const { return backlog_.load(); }

private:
    mutable std::mutex mutex_;  // guards target_
    Target target_;
    std::atomic<bool> keyFrame_{false};
    std::atomic<int> backlog_{0};
    std::atomic<double> frameInterval_{1.0 / 30};
};

}  // namespace vantorel
