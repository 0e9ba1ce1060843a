/*
 * Runs one portal screen cast from the first session request to the last frame. The portal thread
 * goes through run and open, which set up the session and start the video; from then on the
 * video's events call onFrame, onState and fail. onFrame fits each picture into a pooled frame and
 * delivers it to the outputs. The configuration and the portal pointer are shared between threads
 * under dataMutex_, while the atomic failed_ lets a single failure reach the delegate.
 */
#include "app/capture/screen/portal/PortalScreenStream.h"

#include "app/capture/screen/StreamError.h"
#include "core/async/ThreadName.h"

#include <unistd.h>

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vantorel {
namespace {

// The result of an opening that a stop cut short, kept apart from the StreamError codes so that
// the receiver can tell it from a failure.
std::error_code interrupted() { return std::make_error_code(std::errc::operation_canceled); }

}  // namespace

PortalScreenStream::PortalScreenStream(PortalLayers layers, RestoreTokenStore tokens, StreamConfiguration configuration,
                                       std::shared_ptr<StreamStopObserver> delegate, SystemSoundRecorderFactory systemSound)
    : CapturingScreenStream(configuration, std::move(delegate), std::move(systemSound), 2),
      layers_(std::move(layers)),
      tokens_(std::move(tokens)) {}

// Called here and not left to the base's destructor, because by then the overrides run and wake
// and the members declared in this class would already be gone.
PortalScreenStream::~PortalScreenStream() { halt(); }

void PortalScreenStream::wake() {
    std::lock_guard lock(dataMutex_);
    // The lock keeps the portal alive during the call: run sets portal_ to null under the same
    // lock before its unique_ptr destroys the object. With no portal yet, the check of stopping_
    // in run passes the stop on.
    if (portal_) portal_->interrupt();
}

void PortalScreenStream::systemSoundFailed() { fail(make_error_code(StreamError::audioCaptureFailed)); }

std::pair<int, int> PortalScreenStream::frameSize(int width, int height, const StreamConfiguration& configuration) {
    const double scale = std::min(
        {static_cast<double>(configuration.width) / width, static_cast<double>(configuration.height) / height, 1.0});
    auto side = [scale](int size) {
        // The small addition keeps a product that should be whole from falling just below it,
        // which floor and the even mask would turn into a loss of two pixels. Example: 3440x1440
        // into 1920x1080 has the scale 0.558, so the height 803.7 becomes 803 and then 802, and
        // the width stays 1920.
        const int scaled = static_cast<int>(std::floor(size * scale + 1e-6));
        return scaled < 2 ? 2 : scaled & ~1;
    };
    return {side(width), side(height)};
}

// Calls started once: with success before portal->run() takes over the thread, or with the error
// at the very end, when video and session are shut down and portal_ is cleared.
void PortalScreenStream::run(std::stop_token, StreamCompletion started) {
    setCurrentThreadName(portalThreadName);
    std::unique_ptr<ScreenCastPortal> portal = layers_.portal();
    std::unique_ptr<PipeWireVideo> video = layers_.video();
    {
        std::lock_guard lock(dataMutex_);
        portal_ = portal.get();
        // A stop that came before the portal existed is passed on now.
        if (stopping_) portal->interrupt();
    }
    const std::error_code error = open(*portal, *video);
    if (!error) {
        started({});
        portal->run();
    }
    // The video stops before the session closes, so that the end of the session is not met by a
    // stream still running on it. Both steps also run after a failed open, whatever point it
    // reached.
    video->stop();
    portal->closeSession();
    {
        std::lock_guard lock(dataMutex_);
        portal_ = nullptr;
    }
    if (error) started(error);
}

// Makes one attempt at a session and returns at the first response that is not success. open calls
// it a second time, without a token, when a remembered choice was refused.
ScreenCastStarted PortalScreenStream::startSession(ScreenCastPortal& portal, std::optional<std::string> token) {
    bool cursor = true;
    {
        std::lock_guard lock(dataMutex_);
        cursor = configuration_.showsCursor;
    }
    ScreenCastStarted outcome;
    outcome.response = portal.createSession();
    if (outcome.response != PortalResponse::success) return outcome;
    ScreenCastSelection selection;
    const std::uint32_t modes = portal.availableCursorModes();
    // Embedded where offered: the cursor as metadata would have to be drawn here.
    if (cursor && (modes & cursorEmbedded))
        selection.cursorMode = cursorEmbedded;
    else if (modes & cursorHidden)
        selection.cursorMode = cursorHidden;
    else
        selection.cursorMode = cursorEmbedded;
    // From version 4 on the portal can remember the choice; an older one is sent neither the wish
    // to persist nor a token.
    selection.persist = portal.version() >= 4;
    if (selection.persist) selection.restoreToken = std::move(token);
    outcome.response = portal.selectSources(selection);
    if (outcome.response != PortalResponse::success) return outcome;
    return portal.start();
}

std::error_code PortalScreenStream::open(ScreenCastPortal& portal, PipeWireVideo& video) {
    ScreenCastPortal::Events events;
    events.sessionClosed = [this] { fail(make_error_code(StreamError::portalClosed)); };
    events.portalGone = [this] { fail(make_error_code(StreamError::portalClosed)); };
    if (auto error = portal.connect(std::move(events))) {
        // A portal that cannot cast (its backend gave up) most often lacks PipeWire.
        return video.daemonAnswers() ? error : make_error_code(StreamError::pipewireUnavailable);
    }

    const bool restores = portal.version() >= 4;
    std::optional<std::string> token;
    if (restores && tokens_.load) token = tokens_.load();
    const bool sentToken = token.has_value();
    ScreenCastStarted started = startSession(portal, std::move(token));
    // Only a failure leads to the second attempt. A person who cancelled the dialog is not asked
    // again, and a failure without a token has nothing to forget.
    if (sentToken && started.response == PortalResponse::failed) {
        // The portal refused the remembered choice: forget it and ask afresh.
        if (tokens_.save) tokens_.save(std::nullopt);
        portal.closeSession();
        started = startSession(portal, std::nullopt);
    }
    switch (started.response) {
    case PortalResponse::success:
        break;
    case PortalResponse::cancelled:
        return make_error_code(StreamError::userCancelled);
    case PortalResponse::interrupted:
        return interrupted();
    case PortalResponse::failed:
        // Without PipeWire the portal cannot make its stream and only says that it failed.
        return make_error_code(video.daemonAnswers() ? StreamError::portalFailed : StreamError::pipewireUnavailable);
    }
    if (!started.node) return make_error_code(StreamError::portalFailed);
    // A token is good for one restore: the new one replaces it, and none forgets it.
    if (restores && tokens_.save) tokens_.save(started.restoreToken);

    const int fd = portal.openPipeWireRemote();
    // A stop may have come during the portal calls. The descriptor has not been passed to the
    // video yet, so it has to be closed here or it would leak.
    if (stopping_) {
        if (fd >= 0) ::close(fd);
        return interrupted();
    }
    if (fd < 0)
        return make_error_code(video.daemonAnswers() ? StreamError::portalFailed : StreamError::pipewireUnavailable);

    PipeWireVideo::Events streamEvents;
    streamEvents.format = [](int, int) {};
    streamEvents.frame = [this](const VideoFrameView& frame) { onFrame(frame); };
    streamEvents.state = [this](PipeWireState state, const std::string&) { onState(state); };
    streamEvents.nodeRemoved = [this] { fail(make_error_code(StreamError::displayDisconnected)); };
    streamEvents.connectionError = [this](const std::string&) { fail(make_error_code(StreamError::pipewireLost)); };
    return video.start(fd, *started.node, std::move(streamEvents));
}

void PortalScreenStream::onState(PipeWireState state) {
    switch (state) {
    case PipeWireState::streaming:
        // Remembered because a pause or a disconnected state before the first streaming is part of
        // the start, whereas after it the same states mean that the source is lost.
        streamed_ = true;
        break;
    case PipeWireState::paused:
        // A cast whose output went away pauses without an error: the monitor is gone.
        if (streamed_) fail(make_error_code(StreamError::displayDisconnected));
        break;
    case PipeWireState::error:
        fail(make_error_code(StreamError::pipewireLost));
        break;
    case PipeWireState::unconnected:
        if (streamed_) fail(make_error_code(StreamError::pipewireLost));
        break;
    case PipeWireState::connecting:
        break;
    }
}

void PortalScreenStream::onFrame(const VideoFrameView& view) {
    if (stopping_ || failed_) return;
    // The last row needs just its pixels, not a whole stride. Example: 100x50 pixels with a stride
    // of 448 need 448 * 49 + 400 = 22352 bytes. Anything shorter would make the copy read past the
    // buffer.
    if (view.corrupted || !view.data || view.width < 1 || view.height < 1 || view.stride < view.width * 4 ||
        view.size < static_cast<std::size_t>(view.stride) * static_cast<std::size_t>(view.height - 1) +
                        static_cast<std::size_t>(view.width) * 4)
        return;
    {
        std::lock_guard lock(dataMutex_);
        // appliedRevision_ starts with all bits set, so the first frame takes over the
        // configuration. Working on the copy lets the scaling below run without the lock.
        if (configurationRevision_ != appliedRevision_) {
            appliedRevision_ = configurationRevision_;
            applied_ = configuration_;
        }
    }
    const auto began = std::chrono::steady_clock::now();
    const auto [width, height] = frameSize(view.width, view.height, applied_);
    if (width != poolWidth_ || height != poolHeight_ ||
        pool_.size() != static_cast<std::size_t>(applied_.queueDepth + 1)) {
        // Frames still out with the receivers live on until they are let go.
        pool_.clear();
        FramePool::fillWithHeapFrames(pool_, applied_.queueDepth + 1, width, height);
        poolWidth_ = width;
        poolHeight_ = height;
    }
    FramePtr frame = pool_.acquire();
    // All frames are still with the receivers. The picture is counted as dropped instead of
    // waiting, which would hold up the thread that delivers the video.
    if (!frame) {
        std::lock_guard lock(dataMutex_);
        ++dropped_;
        return;
    }
    if (width == view.width && height == view.height) {
        libyuv::ARGBCopy(view.data, view.stride, frame->data(), frame->stride(), width, height);
    } else {
        libyuv::ARGBScale(view.data, view.stride, view.width, view.height, frame->data(), frame->stride(), width,
                          height, libyuv::kFilterBilinear);
    }
    ScreenSample sample;
    // first_ is cleared only once a frame was obtained, so a dropped first picture does not use up
    // the started status.
    sample.status = first_ ? FrameStatus::started : FrameStatus::complete;
    sample.frame = std::move(frame);
    sample.grabDuration = std::chrono::steady_clock::now() - began;
    first_ = false;
    outputs_.deliver(sample);
}

void PortalScreenStream::fail(std::error_code error) {
    // Failures can arrive from the portal thread and from PipeWire's thread; the exchange lets the
    // first one through and silences the rest. Once a stop was asked for, nothing is reported.
    if (stopping_ || failed_.exchange(true)) return;
    delegate_->didStopWithError(error);
}

}  // namespace vantorel
