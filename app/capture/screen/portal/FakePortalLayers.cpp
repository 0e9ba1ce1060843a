/*
 * Plays the portal and the PipeWire side of a screen cast from the state of one shared
 * FakePortalLayers. Portal and Video objects point back to it, so a test can set answers before a
 * call and read the records afterwards. Calls that must block wait on one condition variable until
 * a flag changes. Starting the video stores the callbacks that the send functions later invoke on
 * the caller's thread.
 */
#include "app/capture/screen/portal/FakePortalLayers.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace vantorel {

class FakePortalLayers::Portal final : public ScreenCastPortal {
public:
    explicit Portal(std::shared_ptr<FakePortalLayers> owner) : o_(std::move(owner)) {}

    std::error_code connect(Events events) override {
        std::lock_guard lock(o_->mutex);
        o_->portalEvents_ = std::move(events);
        return o_->connectError;
    }
    std::uint32_t version() const override {
        std::lock_guard lock(o_->mutex);
        return o_->version;
    }
    std::uint32_t availableCursorModes() const override {
        std::lock_guard lock(o_->mutex);
        return o_->cursorModes;
    }
    PortalResponse createSession() override {
        std::lock_guard lock(o_->mutex);
        if (o_->interrupted_) return PortalResponse::interrupted;
        ++o_->sessionsCreated;
        open_ = o_->createResponse == PortalResponse::success;
        return o_->createResponse;
    }
    PortalResponse selectSources(const ScreenCastSelection& selection) override {
        std::lock_guard lock(o_->mutex);
        if (o_->interrupted_) return PortalResponse::interrupted;
        o_->selections.push_back(selection);
        return o_->selectResponse;
    }
    ScreenCastStarted start() override {
        std::unique_lock lock(o_->mutex);
        o_->changed_.wait(lock, [&] { return !o_->holdStart || o_->released_ || o_->interrupted_; });
        // Interruption is tested before the script is read, so it wins over a release() and uses
        // up no answer.
        if (o_->interrupted_) return {PortalResponse::interrupted, std::nullopt, 0, 0, std::nullopt};
        ScreenCastStarted answer = o_->startAnswers.front();
        // Answers A, B give A, B, B over three calls. The last one is never popped, so front()
        // stays valid as long as the test supplies at least one.
        if (o_->startAnswers.size() > 1) o_->startAnswers.pop_front();
        return answer;
    }
    int openPipeWireRemote() override {
        std::lock_guard lock(o_->mutex);
        // Video::start() closes the descriptor it gets, so this has to be a real one; /dev/null
        // provides it without a PipeWire daemon.
        return o_->remoteFails ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    void run() override {
        std::unique_lock lock(o_->mutex);
        o_->changed_.wait(lock, [&] { return o_->interrupted_; });
    }
    void closeSession() override {
        std::lock_guard lock(o_->mutex);
        // Counts only a session whose creation succeeded, and only once, because open_ is cleared
        // right after.
        if (open_) ++o_->sessionsClosed;
        open_ = false;
    }
    void interrupt() override {
        std::lock_guard lock(o_->mutex);
        // Never reset: later createSession(), selectSources() and start() calls on every Portal of
        // this fake answer interrupted too.
        o_->interrupted_ = true;
        o_->changed_.notify_all();
    }

private:
    std::shared_ptr<FakePortalLayers> o_;
    bool open_ = false;
};

class FakePortalLayers::Video final : public PipeWireVideo {
public:
    explicit Video(std::shared_ptr<FakePortalLayers> owner) : o_(std::move(owner)) {}

    // Takes over fd and closes it before anything else, so a scripted start error does not leak
    // it.
    std::error_code start(int fd, std::uint32_t node, Events events) override {
        ::close(fd);
        std::lock_guard lock(o_->mutex);
        if (o_->videoStartError) return o_->videoStartError;
        o_->connectedNode = node;
        o_->videoEvents_ = std::move(events);
        o_->videoRunning_ = true;
        o_->changed_.notify_all();
        return {};
    }
    void stop() override {
        std::lock_guard lock(o_->mutex);
        o_->videoRunning_ = false;
        o_->videoStopped = true;
        o_->videoEvents_ = {};
    }
    bool daemonAnswers() override {
        std::lock_guard lock(o_->mutex);
        return o_->daemonRuns;
    }

private:
    std::shared_ptr<FakePortalLayers> o_;
};

PortalLayers FakePortalLayers::layers() {
    // Throws std::bad_weak_ptr unless a shared_ptr owns this object. The factories capture self,
    // so the fake outlives the layers made from them.
    auto self = shared_from_this();
    PortalLayers layers;
    layers.portal = [self] { return std::make_unique<Portal>(self); };
    layers.video = [self] { return std::make_unique<Video>(self); };
    return layers;
}

bool FakePortalLayers::waitForVideo() {
    std::unique_lock lock(mutex);
    return changed_.wait_for(lock, std::chrono::seconds(2), [&] { return videoRunning_; });
}

void FakePortalLayers::sendFrame(const VideoFrameView& frame) {
    PipeWireVideo::Events events;
    {
        std::lock_guard lock(mutex);
        if (!videoRunning_) return;
        // Copied so that the callback runs without the mutex; it can then lead to stop(), which
        // locks the same non-recursive mutex, without a deadlock.
        events = videoEvents_;
    }
    events.frame(frame);
}

void FakePortalLayers::sendState(PipeWireState state) {
    PipeWireVideo::Events events;
    {
        std::lock_guard lock(mutex);
        if (!videoRunning_) return;
        events = videoEvents_;
    }
    events.state(state, {});
}

void FakePortalLayers::removeNode() {
    PipeWireVideo::Events events;
    {
        std::lock_guard lock(mutex);
        if (!videoRunning_) return;
        events = videoEvents_;
    }
    events.nodeRemoved();
}

void FakePortalLayers::closeSession() {
    ScreenCastPortal::Events events;
    {
        std::lock_guard lock(mutex);
        events = portalEvents_;
    }
    if (events.sessionClosed) events.sessionClosed();
}

void FakePortalLayers::release() {
    std::lock_guard lock(mutex);
    // Stays set, so a release() that comes before start() lets that start() through as well.
    released_ = true;
    changed_.notify_all();
}

}  // namespace vantorel
