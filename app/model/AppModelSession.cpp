// AppModel: the life of a session. create() makes the connection and starts the start-up task
// (display choice, then the connection's run loop); the event consumer turns the connection's
// events into panel state; end() and finish() tear the session down. The session object is the
// identity that guards everything asynchronous: each task remembers its session weakly and does
// nothing once that is not the current one (finish() makes a new one for the teardown's tail).
//
// Tasks and teardown: finish() and end() may run inside a task they cancel (the event consumer
// handling "ended", the start-up task after a failed choice). They switch off the throwing of
// awaits in a cancelled task while they run, so the teardown always completes; the tasks check
// their cancellation explicitly.

#include "app/model/AppModel.h"

#include "app/model/CaptureStartResultOf.h"
#include "app/model/RetainedMessages.h"
#include "core/connection/HostConnection.h"
#include "core/models/ContinuousTimer.h"
#include "core/models/ErrorText.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vantorel {

namespace asio = boost::asio;

namespace {

// Shown by showCaptureError() when the outcome is permissionDenied, in place of the failure's own
// text.
constexpr const char* permissionText =
    "Screen sharing permission is required. Allow Vantorel to share your screen when your desktop asks, or in "
    "your desktop's privacy settings. Then start sharing again.";
// Appended by end() to an error already showing, so it has to read well as a second sentence.
constexpr const char* unconfirmedEndText =
    "Sharing has stopped on this computer, but the server has not confirmed the session ended. The old invite "
    "may remain valid until the session expires.";

}  // namespace

// Starts a session only when none is active, no account check is running, and both an account and
// its token are present; otherwise it does nothing. It returns before the display is chosen, since
// the spawned task does the rest.
void AppModel::create() {
    if (active() || checkingAccount() || !account() || !deviceToken_) {
        return;
    }
    needsScreenRecordingPermission_.set(false);
    HostPtr host;
    try {
        // The connection is built before any session state changes, so a throw here leaves the
        // model inactive with just the error to show.
        host = std::make_shared<HostConnection>(network_, server_, connectionOptions_);
    } catch (...) {
        error_.set(errorDescription(std::current_exception()));
        return;
    }
    // A fresh object rather than a reset one: tasks left from an earlier session compare their
    // reference with this one and find themselves stale.
    session_ = std::make_shared<Session>();
    session_->connection = host;
    active_.set(true);
    ending_.set(false);
    error_.set("");
    warning_.set(std::nullopt);
    messages_.set({});
    invite_.set(std::nullopt);
    status_.set("Starting sharing\u2026");
    // The token is copied into the task, so a later change to deviceToken_ does not reach a
    // session already starting. The weak reference keeps the task from prolonging the model's
    // life.
    session_->startUp = TaskHandle::spawn(main_, startUp(weak_from_this(), session_, host, *deviceToken_));
}

// Chooses the display, then hands over to the connection, whose run loop is awaited here until it
// ends. The model is locked only between the long waits, and its state is checked again after each
// lock because the session may have changed meanwhile.
asio::awaitable<void> AppModel::startUp(Weak weak, SessionRef session, HostPtr host, std::string token) {
    co_await asio::this_coro::throw_if_cancelled(false);
    std::shared_ptr<CaptureController> capture;
    // The controller is held by its own shared pointer, so it outlives the model if that goes away
    // while the chooser is open.
    if (auto self = weak.lock()) {
        capture = self->capture_;
    } else {
        co_return;
    }
    // May run when this session is already over, so it checks that before raising the flag.
    std::function<void()> onChooser = [weak, session] {
        auto self = weak.lock();
        if (self && self->isCurrent(session) && !self->ending()) {
            self->choosingDisplay_.set(true);
        }
    };
    // Kept for later because a coroutine cannot co_await inside a catch handler, and the failure
    // path has to await finish().
    std::exception_ptr failure;
    try {
        co_await capture->chooseDisplay(std::move(onChooser));
    } catch (...) {
        failure = std::current_exception();
    }
    // With throwing switched off, a cancelled choice can still return normally. It is turned into
    // Cancelled here, which showCaptureError() passes over in silence.
    if (!failure) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (taskCancelled(state)) {
            failure = std::make_exception_ptr(Cancelled{});
        }
    }
    // If another session took over or teardown began during the choice, the panel state belongs to
    // that step, so this task leaves without touching it.
    auto self = weak.lock();
    if (!self || !self->isCurrent(session) || self->ending()) {
        co_return;
    }
    if (failure) {
        // finish() cancels this very task, yet the code goes on because its awaits do not throw
        // and self keeps the model alive. The error comes last, once the panel is back to idle.
        co_await self->finish();
        self->showCaptureError(failure, "Could not start sharing");
        co_return;
    }
    self->choosingDisplay_.set(false);
    self->advance(SessionPhase::connecting);
    self->status_.set("Connecting");
    // The consumer is spawned before start(), so a reader for the events is in place when the
    // connection begins to run.
    self->session_->events = TaskHandle::spawn(self->main_, consumeEvents(weak, session, host));
    // A strong reference held across the run loop would keep the model alive for as long as the
    // connection lasts.
    self.reset();
    co_await host->start(std::move(token));
}

// Takes events one at a time and awaits each handler before asking for the next, so state changes
// follow the stream's order even when a handler waits for capture to stop. It ends when the stream
// ends, the task is cancelled or the session is stale.
asio::awaitable<void> AppModel::consumeEvents(Weak weak, SessionRef session, HostPtr host) {
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto stream = host->events();
    for (;;) {
        const asio::cancellation_state before = co_await asio::this_coro::cancellation_state;
        if (taskCancelled(before)) {
            co_return;
        }
        std::optional<HostEvent> event;
        try {
            event = co_await stream->next();
        } catch (...) {
            co_return;  // cancelled while waiting
        }
        if (!event) {
            co_return;
        }
        // Checked again after the wait: an event that arrives for a replaced session is dropped.
        // The lock lasts for one pass of the loop, so waiting for the next event does not hold the
        // model.
        auto self = weak.lock();
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (!self || !self->isCurrent(session) || taskCancelled(state)) {
            co_return;
        }
        co_await self->handle(std::move(*event), host);
    }
}

// Applies one event to the panel state. Events are ignored while ending, because end() and
// finish() then decide what the panel shows.
asio::awaitable<void> AppModel::handle(HostEvent event, HostPtr host) {
    auto self = shared_from_this();
    if (ending()) {
        co_return;
    }
    if (const auto* created = event.get<HostEvent::Created>()) {
        // The invite is kept in the session and published here only if sharing already runs;
        // copyInvite() and the reconnect branch both go by the published one.
        session_->pendingInvite = created->invite;
        if (sharing()) {
            invite_.set(created->invite);
        }
    } else if (const auto* snapshot = event.get<HostEvent::Snapshot>()) {
        const SessionSnapshot& s = snapshot->snapshot;
        helperConnected_.set(s.helperConnected);
        if (!s.helperConnected) {
            clearPointer();  // a helper who left points no more
            if (control() == RemoteControl::asked) {
                endControl(false);  // nobody waits for the answer
            }
        }
        // Sound follows what the current helper's page decodes: Opus when it said so.
        capture_->setAudioCodec(s.helperConnected && s.helperOpusAudio.value_or(false) ? AudioCodec::opus
                                                                                       : AudioCodec::pcm);
        // A countdown without a warning threshold of at least 1 ms is not shown. Otherwise the
        // arrival time is stored with it, as the time left is counted from that instant.
        if (!s.sessionCountdown || s.sessionCountdown->warningMs < 1) {
            countdown_.set(std::nullopt);
        } else {
            countdown_.set(CountdownDisplay{ContinuousClock::now(), *s.sessionCountdown});
        }
        messages_.set(vantorel::retainedMessages(s.messages));
    } else if (const auto* message = event.get<HostEvent::Message>()) {
        const std::string& id = message->message.id;
        const auto& list = messages();
        // A message already in the list, for example from a snapshot, is not added twice; its id
        // decides. The list is copied and set as a whole so that the assignment is published.
        if (std::none_of(list.begin(), list.end(), [&](const ChatMessage& m) { return m.id == id; })) {
            std::vector<ChatMessage> extended = list;
            extended.push_back(message->message);
            messages_.set(vantorel::retainedMessages(std::move(extended)));
        }
    } else if (const auto* ack = event.get<HostEvent::Ack>()) {
        acknowledge(ack->id);
    } else if (const auto* connection = event.get<HostEvent::Connection>()) {
        switch (connection->state) {
        case ConnectionState::connecting:
            status_.set("Connecting");
            break;
        case ConnectionState::connected:
            connected_.set(true);
            error_.set("");
            status_.set(wantsCapture() ? "Starting screen capture\u2026" : "Connected");
            if (wantsCapture()) {
                beginCapture(host);
            }
            break;
        case ConnectionState::reconnecting:
            // The server forgot the grant with the channel (and so did the connection).
            endControl(false);
            helperConnected_.set(std::nullopt);
            countdown_.set(std::nullopt);
            connected_.set(false);
            sharing_.set(false);
            if (active() && !invite()) {
                // Nobody can have seen the invite: give the session up rather than reconnect.
                if (error().empty()) {
                    error_.set("Connection lost before sharing could start.");
                }
                // end() leads to finish(), which cancels the consumer this handler runs in;
                // consumeEvents() notices on its next pass and leaves.
                co_await end();
            } else {
                status_.set("Connection lost. Reconnecting");
                if (sessionPhase() == SessionPhase::capturing || sessionPhase() == SessionPhase::sharing) {
                    advance(SessionPhase::connecting);  // capture starts again once connected
                }
                co_await stopCapture();
            }
            break;
        }
    } else if (const auto* stopped = event.get<HostEvent::AudioStopped>()) {
        // A report with another revision concerns an earlier audio run and must not stop the
        // current one.
        if (stopped->revision == audioRevision_) {
            warning_.set(PanelWarning::audioStopped(stopped->source, stopped->message));
            std::optional<std::uint8_t> source;
            if (stopped->source) {
                source = rawValue(*stopped->source);
            }
            co_await capture_->stopAudio(source);
        }
    } else if (const auto* warning = event.get<HostEvent::Warning>()) {
        warning_.set(PanelWarning::server(warning->text));
    } else if (const auto* failure = event.get<HostEvent::Failure>()) {
        error_.set(failure->text);
        sendFailed_ = true;
        restorePendingDraft();
    } else if (event.is<HostEvent::Ended>()) {
        // finish() is enough here because the session is already over, so there is no end to
        // request. It sets the status to "Ready", hence the final text is set after it.
        co_await finish();
        status_.set("Session ended");
    } else if (event.is<HostEvent::AccountRejected>()) {
        clearAccount(true);
    } else if (const auto* pointer = event.get<HostEvent::Pointer>()) {
        receivePointer(pointer->message);
    } else if (const auto* control = event.get<HostEvent::Control>()) {
        receiveControl(*control, host);
    } else if (const auto* link = event.get<HostEvent::LinkQuality>()) {
        linkLowered_.set(link->lowered);
    }
}

// Local teardown, without asking the server to end the session. active_ stays set until capture
// and connection have stopped, so create() refuses to start a new session in between.
asio::awaitable<void> AppModel::finish() {
    auto self = shared_from_this();
    // Remembers the caller's setting, which is restored at the end, since the caller's later
    // awaits depend on it.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);

    // The teardown's tail is a session of its own: every task of the old one is cancelled and
    // finds its session stale.
    const HostPtr host = session_ ? session_->connection : nullptr;
    if (session_) {
        session_->cancelTasks();
        auto tail = std::make_shared<Session>();
        tail->phase = session_->phase;
        tail->connection = host;
        tail->pendingInvite = session_->pendingInvite;
        session_ = std::move(tail);
        advance(SessionPhase::ending);
    } else {
        // Without a session there is no phase to advance, so the flag is set directly.
        ending_.set(true);
    }
    const SessionRef teardown = session_;
    endControl(false);
    choosingDisplay_.set(false);
    linkLowered_.set(false);
    helperConnected_.set(std::nullopt);
    countdown_.set(std::nullopt);
    co_await stopCapture();
    if (host) {
        co_await host->cancel();
    }
    // Only this call's own tail is dropped; a session put in its place during the awaits above is
    // left alone.
    if (isCurrent(teardown)) {
        session_.reset();
    }
    active_.set(false);
    connected_.set(false);
    sharing_.set(false);
    ending_.set(false);
    restorePendingDraft();
    invite_.set(std::nullopt);
    // The cancelled task leaves the flag untouched, so it is cleared here.
    if (copyFeedback_) {
        copyFeedback_->cancel();
    }
    inviteCopied_.set(false);
    warning_.set(std::nullopt);
    // error_ is deliberately not cleared in this teardown, so the reason for it stays readable.
    status_.set("Ready");

    co_await asio::this_coro::throw_if_cancelled(throwing);
}

// Ends the session in order: stop capture, ask the server to end it, then tear down through
// finish(). A second call while ending returns at once.
asio::awaitable<void> AppModel::end() {
    auto self = shared_from_this();
    if (!active() || ending()) {
        co_return;
    }
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);

    advance(SessionPhase::ending);
    endControl(false);
    choosingDisplay_.set(false);
    linkLowered_.set(false);
    helperConnected_.set(std::nullopt);
    countdown_.set(std::nullopt);
    status_.set("Ending");
    // Only the start-up task is cancelled here. The event consumer goes on until finish(), with
    // handle() discarding what it reads.
    if (session_->startUp) {
        session_->startUp->cancel();
    }
    const HostPtr host = session_->connection;
    co_await stopCapture();
    // Read before finish(), which clears the invite. Without a published invite the panel returns
    // to "Ready" instead of "Session ended".
    const bool neverShown = !invite();
    bool confirmed = true;
    if (host) {
        try {
            // Both a false result and an exception count as unconfirmed; neither may prevent the
            // local teardown below.
            confirmed = co_await host->end();
        } catch (...) {
            confirmed = false;
        }
    }
    co_await finish();
    status_.set(neverShown ? "Ready" : "Session ended");
    // An earlier error is kept in front: "Connection lost before sharing could start." is followed
    // by a space and the unconfirmed text.
    if (!confirmed) {
        std::string text = error();
        if (!text.empty()) {
            text += ' ';
        }
        text += unconfirmedEndText;
        error_.set(std::move(text));
    }

    co_await asio::this_coro::throw_if_cancelled(throwing);
}

void AppModel::copyInvite() {
    if (ending() || !invite()) {
        return;
    }
    bool copied = false;
    try {
        // With no clipboard operation set, the result is false and the same error shows as for a
        // refusal or an exception.
        copied = copyText_ && copyText_(*invite());
    } catch (...) {
        copied = false;
    }
    if (!copied) {
        error_.set("Could not copy the invite.");
        return;
    }
    // The earlier timer must go, or it would cut the new feedback short: with 2 s, copies at 0 s
    // and 1.5 s show until 3.5 s, not 2 s.
    if (copyFeedback_) {
        copyFeedback_->cancel();
    }
    inviteCopied_.set(true);
    copyFeedback_ = TaskHandle::spawn(main_, clearCopyFeedback(weak_from_this(), copyFeedbackDuration_));
}

asio::awaitable<void> AppModel::clearCopyFeedback(Weak weak, std::chrono::nanoseconds duration) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    ContinuousTimer timer(executor);
    timer.expires_after(duration);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // The wait's error code is ignored, so cancellation is read here; a cancelled timer must not
    // clear the flag for a newer copy.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (taskCancelled(state)) {
        co_return;
    }
    if (auto self = weak.lock()) {
        self->inviteCopied_.set(false);
    }
}

// Says nothing for a cancellation or the person's own cancel. A denied permission also raises the
// permission flag; other failures read like "Could not start sharing: " followed by the
// description.
void AppModel::showCaptureError(const std::exception_ptr& failure, const std::string& prefix) {
    const std::optional<CaptureStartResult> result = captureStartResult(failure);
    if (!result || *result == CaptureStartResult::userCancel) {
        return;
    }
    if (*result == CaptureStartResult::permissionDenied) {
        needsScreenRecordingPermission_.set(true);
        error_.set(permissionText);
        return;
    }
    needsScreenRecordingPermission_.set(false);
    error_.set(prefix + ": " + errorDescription(failure));
}

}  // namespace vantorel
