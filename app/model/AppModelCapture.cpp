// AppModel: screen capture and sound for a connected session. beginCapture() announces sharing
// to the server, begins a capture attempt and starts the capture controller; the invite shows
// once the screen stream runs. Encoded video goes straight to the connection; audio passes a
// 20-packet AudioFeed and a sending task, and an overflow stops sound rather than delaying it.
// Sound is negotiated with the server (the host wishes both sources or none; the server's
// AudioAvailability decides what is captured).
//
// Identities: a CaptureRun object is one capture run (beginCapture to stopCapture), audioRevision
// names one audio configuration; the controller's callbacks and every task remember theirs
// (the run weakly) and end without effect once it is not the current one. They hold the model
// and the connection weakly.

#include "app/model/AppModel.h"

#include "app/model/CaptureStartResultOf.h"
#include "core/connection/HostConnection.h"
#include "core/models/ErrorText.h"
#include "core/models/Uuid.h"

#include <boost/asio/this_coro.hpp>

namespace vantorel {

namespace asio = boost::asio;

namespace {
constexpr const char* fellBehindText = "Audio stopped because transmission fell behind, to avoid delayed playback.";
}

void AppModel::beginCapture(HostPtr host) {
    if (run_ || !connected() || sessionPhase() != SessionPhase::connecting) {
        return;
    }
    advance(SessionPhase::capturing);
    clearPointer();  // nothing is shared, so nothing is pointed at
    run_ = std::make_shared<CaptureRun>();
    const RunRef run = run_;
    warning_.set(std::nullopt);
    audioRevision_ = newUuid();
    run_->start = TaskHandle::spawn(main_, startCapture(weak_from_this(), run, session_, std::move(host)));
}

asio::awaitable<void> AppModel::startCapture(Weak weak, RunRef run, SessionRef session, HostPtr host) {
    co_await asio::this_coro::throw_if_cancelled(false);
    std::string revision;
    if (auto self = weak.lock()) {
        revision = self->audioRevision_;
    } else {
        co_return;
    }

    // Announce sharing (no sound yet) and wait for the server to confirm it.
    std::exception_ptr failure;
    try {
        co_await host->setSharing(false, false, revision);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        if (failure) {
            if (!self->isCurrent(run) || self->ending() || isCancellation(failure)) {
                co_return;
            }
            self->sharing_.set(false);
            self->status_.set("Media connection lost. Reconnecting");
            self->error_.set(errorDescription(failure));
            if (!self->invite()) {
                co_await self->revokeFailedStartup(host);
            } else {
                self->advance(SessionPhase::connecting);  // capture starts again once connected
                co_await self->stopCapture();
            }
            co_return;
        }
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (!self->isCurrent(run) || self->ending() || taskCancelled(state)) {
            co_return;
        }
    }

    std::optional<std::int64_t> attempt = co_await host->beginCaptureAttempt();
    if (!attempt) {
        co_return;  // the connection could not announce the attempt; it reconnects
    }

    std::shared_ptr<CaptureController> capture;
    {
        auto self = weak.lock();
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (!self || taskCancelled(state)) {
            co_return;  // a cancellation ends quietly
        }
        if (!self->isCurrent(run) || !self->isCurrent(session) || self->ending()) {
            co_return;
        }
        self->setupFeeds(host, run);
        capture = self->capture_;
    }
    // The controller keeps this callback while its stream runs: it holds the connection weakly,
    // so that releasing the model releases the connection.
    std::function<asio::awaitable<void>()> started = [weak, run, weakHost = std::weak_ptr(host), number = *attempt] {
        return screenStarted(weak, run, weakHost.lock(), number);
    };
    try {
        co_await capture->start(std::move(started));
    } catch (...) {
        failure = std::current_exception();
    }

    auto self = weak.lock();
    if (!self) {
        co_return;
    }
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (!failure && taskCancelled(state)) {
        failure = std::make_exception_ptr(Cancelled{});
    }
    if (failure) {
        co_await self->captureStartFailed(failure, run, host, *attempt);
        co_return;
    }
    if (self->isCurrent(run) && !self->ending() && self->shareAudio()) {
        self->updateAudio();
    }
}

asio::awaitable<void> AppModel::screenStarted(Weak weak, RunRef run, HostPtr host, std::int64_t attempt) {
    {
        auto self = weak.lock();
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (!self || !host || !self->isCurrent(run) || self->ending() || taskCancelled(state)) {
            co_return;
        }
        self->advance(SessionPhase::sharing);
        self->sharing_.set(true);
        self->status_.set("Sharing");
        self->invite_.set(self->pendingInvite());  // the invite becomes visible only now
    }
    co_await host->reportCapture(CaptureStartResult::started, attempt);
}

asio::awaitable<void> AppModel::captureStartFailed(std::exception_ptr failure, RunRef run, HostPtr host,
                                                   std::int64_t attempt) {
    auto self = shared_from_this();
    if (!isCurrent(run) || ending() || isCancellation(failure)) {
        co_return;
    }
    pauseCapture(failure);
    if (const std::optional<CaptureStartResult> result = captureStartResult(failure)) {
        co_await host->reportCapture(*result, attempt);
    }
    if (isCurrent(run) && !ending()) {
        co_await stopFailedCapture(host);
    }
}

void AppModel::pauseCapture(const std::exception_ptr& failure) {
    advance(SessionPhase::paused);
    sharing_.set(false);
    endControl(false);  // the pause's "state" carries no grant
    showCaptureError(failure, "Sharing stopped");
    status_.set("Sharing stopped");
}

void AppModel::setupFeeds(HostPtr host, const RunRef& run) {
    Weak weak = weak_from_this();
    std::weak_ptr<HostConnection> weakHost = host;
    // Frames go from the encoder thread straight to the connection (submitVideo never blocks
    // and bounds what waits for the network thread); the run's flag stands in for the run's
    // identity, which cannot be read off the main executor.
    run_->videoLive->store(true);
    capture_->videoSink = [live = run_->videoLive, weakHost](Bytes data, ContinuousClock::time_point capturedAt) {
        if (!live->load()) {
            return;
        }
        if (auto host = weakHost.lock()) {
            host->submitVideo(std::move(data), capturedAt);
        }
    };
    capture_->videoSteering = host->videoSteering();
    capture_->onFailure = [weak, run, weakHost](std::exception_ptr error) {
        auto self = weak.lock();
        auto host = weakHost.lock();
        if (!self || !host || !self->isCurrent(run) || self->ending()) {
            return;
        }
        // No capture report: the attempt was reported as started already.
        self->pauseCapture(error);
        self->spawnLoose(stopAfterFailure(weak, run, host));
    };
}

asio::awaitable<void> AppModel::stopAfterFailure(Weak weak, RunRef run, HostPtr host) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto self = weak.lock();
    if (self && self->isCurrent(run)) {
        co_await self->stopFailedCapture(host);
    }
}

asio::awaitable<void> AppModel::stopFailedCapture(HostPtr host) {
    auto self = shared_from_this();
    if (!invite()) {
        // The host never saw an invite, so nobody can have joined: end the session.
        co_await revokeFailedStartup(host);
        co_return;
    }
    co_await stopCapture();
    co_await host->pause();
}

asio::awaitable<void> AppModel::revokeFailedStartup(HostPtr host) {
    auto self = shared_from_this();
    // end() cancels the capture run's task, which may be the caller: run it as a task of its
    // own and wait for it (the wait, not the ending, is cut short by that cancellation).
    std::erase_if(looseTasks_, [](const TaskHandle& handle) { return handle.done(); });
    const TaskHandle ending = TaskHandle::spawn(main_, endIfStillConnection(weak_from_this(), std::move(host)));
    looseTasks_.push_back(ending);
    try {
        co_await ending.wait();
    } catch (...) {}
}

asio::awaitable<void> AppModel::endIfStillConnection(Weak weak, HostPtr host) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto self = weak.lock();
    if (self && self->connection() == host) {
        co_await self->end();
    }
}

asio::awaitable<void> AppModel::stopCapture() {
    auto self = shared_from_this();
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);

    // Leaving the run: its frames still on their way are dropped, its start and its sound's
    // sending are cancelled, and every task of it finds it stale (a running audio update ends
    // by itself).
    clearPointer();  // nothing is shared, so nothing is pointed at
    endControl(false);  // nor controlled: the connection's next "state" carries no grant
    if (auto run = std::exchange(run_, nullptr)) {
        run->videoLive->store(false);
        if (run->start) {
            run->start->cancel();
        }
        run->stopAudioFeed();
    }
    audioRevision_ = newUuid();
    co_await capture_->stop();

    co_await asio::this_coro::throw_if_cancelled(throwing);
}

void AppModel::setShareAudio(bool share) {
    const bool changed = share != shareAudio();
    shareAudio_.set(share);
    if (!changed) {
        return;
    }
    audioRevision_ = newUuid();
    capture_->discardAudio();
    stopAudioFeed();
    updateAudio();
}

void AppModel::updateAudio() {
    if (!sharing() || ending() || !connection() || !run_ || run_->audioUpdate) {
        return;
    }
    run_->audioUpdate = TaskHandle::spawn(main_, runAudioUpdate(weak_from_this(), run_, connection()));
}

asio::awaitable<void> AppModel::runAudioUpdate(Weak weak, RunRef run, HostPtr host) {
    co_await asio::this_coro::throw_if_cancelled(false);
    // Loops until the audio configuration it negotiated is still the current one: a toggle of
    // Share audio meanwhile renews audioRevision and sends the newest wish.
    for (;;) {
        std::shared_ptr<CaptureController> capture;
        std::string revision;
        bool want = false;
        {
            auto self = weak.lock();
            if (!self) {
                co_return;
            }
            if (!self->isCurrent(run) || !self->sharing() || self->ending()) {
                break;
            }
            revision = self->audioRevision_;
            want = self->shareAudio();
            self->warning_.set(std::nullopt);
            capture = self->capture_;
        }

        co_await capture->stopAudio(std::nullopt);
        {
            auto self = weak.lock();
            if (!self || !self->isCurrent(run)) {
                co_return;
            }
            if (self->audioRevision_ != revision) {
                continue;
            }
        }

        AudioAvailability availability;
        std::exception_ptr failure;
        try {
            availability = co_await host->setSharing(want, want, revision);
        } catch (...) {
            failure = std::current_exception();
        }
        auto self = weak.lock();
        if (!self) {
            co_return;
        }
        if (failure) {
            // A cancellation means a newer configuration or a reset took over; it is not shown.
            if (self->isCurrent(run) && self->audioRevision_ == revision && !isCancellation(failure)) {
                self->warning_.set(PanelWarning::audioStopped(std::nullopt, errorDescription(failure)));
            }
            if (self->audioRevision_ != revision) {
                continue;
            }
            break;
        }
        if (!self->isCurrent(run)) {
            co_return;
        }
        if (self->audioRevision_ != revision) {
            continue;
        }
        if (availability.systemAudio || availability.microphone) {
            self->setupAudioFeed(host, revision);
            self.reset();
            co_await capture->enableAudio(availability.systemAudio, availability.microphone);
            self = weak.lock();
            if (!self) {
                co_return;
            }
            if (self->audioRevision_ != revision) {
                continue;
            }
        }
        break;
    }
    auto self = weak.lock();
    if (self && self->isCurrent(run)) {
        self->run_->audioUpdate.reset();
    }
}

void AppModel::setupAudioFeed(HostPtr host, const std::string& revision) {
    stopAudioFeed();  // at most one feed and one sending task per configuration
    run_->audioOverflow = false;
    auto feed = std::make_shared<AudioFeed>(main_);
    run_->audioFeed = feed;
    Weak weak = weak_from_this();
    run_->audioSend = TaskHandle::spawn(main_, sendAudio(weak, feed, host, revision));

    std::weak_ptr<HostConnection> weakHost = host;
    capture_->onAudio = [weak, revision, weakHost](Bytes bytes, ContinuousClock::time_point capturedAt) {
        if (auto self = weak.lock()) {
            self->offerAudio(revision, weakHost.lock(), std::move(bytes), capturedAt);
        }
    };
    capture_->onAudioFailure = [weak, revision, weakHost](std::optional<std::uint8_t> source, std::string message) {
        auto self = weak.lock();
        auto host = weakHost.lock();
        if (!self || !host || self->audioRevision_ != revision) {
            return;
        }
        // 0 is system sound, 1 the microphone; anything else is reported for no source.
        std::optional<AudioSource> which;
        if (source) {
            which = audioSourceFromRaw(*source);
        }
        self->spawnLoose(reportAudioFailure(weak, revision, host, which, std::move(message)));
    };
}

void AppModel::offerAudio(const std::string& revision, HostPtr host, Bytes bytes,
                          ContinuousClock::time_point capturedAt) {
    if (!host || audioRevision_ != revision || !run_ || run_->audioOverflow || !run_->audioFeed) {
        return;
    }
    if (run_->audioFeed->offer(AudioPacket{std::move(bytes), capturedAt})) {
        return;
    }
    // Sending fell behind: what is queued still goes out, then sound stops until the host
    // restarts it (a new configuration).
    run_->audioOverflow = true;
    run_->audioFeed->finish();
    spawnLoose(stopBehindAudio(weak_from_this(), revision, std::move(host)));
}

asio::awaitable<void> AppModel::sendAudio(Weak weak, std::shared_ptr<AudioFeed> feed, HostPtr host,
                                          std::string revision) {
    for (;;) {
        std::optional<AudioPacket> packet = co_await feed->next();
        if (!packet) {
            co_return;
        }
        auto self = weak.lock();
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (!self || self->audioRevision_ != revision || taskCancelled(state)) {
            co_return;
        }
        // Awaited: the next packet is taken from the feed only once the connection has this
        // one, so the feed's 20 packets are all that wait between the model and the connection
        // (when the network thread falls behind, the feed fills and sound stops, as it must).
        co_await host->deliverAudio(std::move(packet->bytes), revision, packet->capturedAt);
    }
}

asio::awaitable<void> AppModel::stopBehindAudio(Weak weak, std::string revision, HostPtr host) {
    co_await asio::this_coro::throw_if_cancelled(false);
    std::shared_ptr<CaptureController> capture;
    if (auto self = weak.lock(); self && self->audioRevision_ == revision) {
        capture = self->capture_;
    } else {
        co_return;
    }
    co_await capture->stopAudio(std::nullopt);
    if (auto self = weak.lock(); !self || self->audioRevision_ != revision) {
        co_return;
    }
    co_await host->audioFailed(std::nullopt, fellBehindText, revision);
}

asio::awaitable<void> AppModel::reportAudioFailure(Weak weak, std::string revision, HostPtr host,
                                                   std::optional<AudioSource> source, std::string message) {
    co_await asio::this_coro::throw_if_cancelled(false);
    if (auto self = weak.lock(); !self || self->audioRevision_ != revision) {
        co_return;
    }
    co_await host->audioFailed(source, std::move(message), revision);
}

void AppModel::stopAudioFeed() {
    if (run_) {
        run_->stopAudioFeed();
    }
}

void AppModel::CaptureRun::stopAudioFeed() {
    if (audioSend) {
        audioSend->cancel();
        audioSend.reset();
    }
    if (audioFeed) {
        audioFeed->finish();
        audioFeed.reset();
    }
}

void AppModel::openScreenRecordingSettings() {
    if (hideApplication_) {
        hideApplication_();
    }
    bool opened = false;
    try {
        opened = openSettings_ && openSettings_();
    } catch (...) {
        opened = false;
    }
    if (!opened) {
        error_.set(
            "Could not open the system settings. Open your desktop's privacy settings and allow Vantorel to share "
            "the screen.");
        if (showApplication_) {
            showApplication_();
        }
    }
}

}  // namespace vantorel
