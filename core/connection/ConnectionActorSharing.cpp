// ConnectionActor: sharing state - the "state" message, starting or changing sharing
// with the server's confirmation, capture-attempt telemetry, audio failure reports,
// and stopping the media of the current sharing.

#include "core/connection/ConnectionActor.h"

#include "core/crypto/Utf8.h"
#include "core/models/ErrorText.h"
#include "core/net/WebSocket.h"
#include "core/wire/Protocol.h"

namespace vantorel {

namespace asio = boost::asio;

// A task passes the generation it read when it began. The answer can change across any suspension,
// so callers ask again after each co_await.
bool ConnectionActor::mediaLive(std::int64_t generation) const {
    return controlUp() && sharing_.active && generation == media_.generation();
}

// Leaves audioRevision_ as it is. The final notify wakes awaitSharingConfirmed, which then finds
// mediaLive false and throws Cancelled instead of sleeping until its deadline.
void ConnectionActor::stopMedia() {
    pendingCaptureAttempt_.reset();
    controlGranted_ = false;  // nothing shared, nothing controlled
    sharing_ = Sharing{};
    media_.stop();
    changed_.notify();
}

asio::awaitable<void> ConnectionActor::sendState(SocketPtr socket, std::optional<std::string> warning,
                                                 std::optional<wire::CaptureQuality> quality) {
    // Stamped before the send suspends, since awaitSharingConfirmed derives its deadline from this
    // time. Clearing the confirmed flag makes a wait in progress need a fresh confirmation for the
    // newly announced state.
    stateSentAt_ = Clock::now();
    if (sharing_.active) {
        sharing_.confirmed = false;
    }
    wire::SharingState record{sharing_.active, sharing_.systemAudio, sharing_.microphone, std::move(quality),
                              std::move(warning)};
    // Without the control option the record's control field keeps its default.
    if (control_) {
        record.control = controlGranted_ && sharing_.active;
    }
    const wire::ClientMessage state = std::move(record);
    co_await send(state, socket);
}

asio::awaitable<void> ConnectionActor::setControl(bool granted) {
    auto self = shared_from_this();
    if (!control_) {
        co_return;
    }
    // A grant needs something shared and a channel to say it on; a refusal always holds.
    const bool next = granted && sharing_.active && controlUp();
    // Repeating a grant already in force (true to true) sends nothing.
    const bool changed = next != controlGranted_;
    controlGranted_ = next;
    SocketPtr control = registered(Channel::control);
    // The "no" is sent even when nothing changed: it answers a request that waits.
    if ((changed || !granted) && control && controlUp()) {
        co_await sendStateOrDrop(control, std::nullopt, std::nullopt);
    }
    // Thrown only after the state is updated, so a grant that could not hold leaves
    // controlGranted_ false. A failed send is not reported here; it only cancels the socket.
    if (granted && !next) {
        throw CoreError::disconnected();
    }
}

asio::awaitable<bool> ConnectionActor::sendStateOrDrop(SocketPtr control, std::optional<std::string> warning,
                                                       std::optional<wire::CaptureQuality> quality) {
    bool failed = false;
    try {
        co_await sendState(control, std::move(warning), std::move(quality));
    } catch (...) {
        failed = true;
    }
    if (failed) {
        control->cancel();
    }
    co_return !failed;
}

asio::awaitable<void> ConnectionActor::awaitSharingConfirmed(std::int64_t generation) {
    for (;;) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        // Checked before the confirmed flag, so a confirmation belonging to a later sharing cannot
        // satisfy a waiter from an earlier one.
        if (!mediaLive(generation) || taskCancelled(state)) {
            throw Cancelled();
        }
        if (sharing_.confirmed) {
            co_return;
        }
        // Every "state" sent since restarts the wait for its confirmation.
        const auto deadline = stateSentAt_ + timings_.sharingConfirmTimeout;
        // With the default 5 s timeout, a state sent at 0 s and another at 3 s move the deadline
        // from 5 s to 8 s; a wake-up at 5 s just waits again.
        if (Clock::now() >= deadline) {
            throw CoreError::timeout();
        }
        co_await changed_.waitUntil(deadline);
    }
}

// Serves both a first start and a change of the audio sources while sharing. The call goes through
// announcing, confirmation, video and then audio, and the generation and revision tell it after
// each wait whether it is still the current one.
asio::awaitable<AudioAvailability> ConnectionActor::setSharing(bool systemAudio, bool microphone,
                                                               std::string revision) {
    auto self = shared_from_this();
    SocketPtr control = registered(Channel::control);
    if (!controlUp() || !control) {
        throw CoreError::disconnected();
    }
    // Runs before the generation is read below, so the stop cannot invalidate this call. When
    // sharing is already active it is skipped, which also keeps an existing control grant.
    if (!sharing_.active) {
        stopMedia();
    }
    audioRevision_ = revision;
    media_.clearAudio();
    const std::int64_t generation = media_.generation();
    sharing_.active = true;
    sharing_.systemAudio = systemAudio;
    sharing_.microphone = microphone;

    // Takes the cancellation flag as an argument because reading it needs co_await, which this
    // plain lambda cannot use.
    auto check = [&](bool cancelled) {
        if (!mediaLive(generation) || cancelled || revision != audioRevision_) {
            throw Cancelled();
        }
    };
    std::exception_ptr failure;
    try {
        co_await sendState(control, std::nullopt, std::nullopt);
        co_await awaitSharingConfirmed(generation);
        if (revision != audioRevision_) {
            throw Cancelled();
        }
        co_await media_.ensure(Channel::video, generation);
        const asio::cancellation_state afterVideo = co_await asio::this_coro::cancellation_state;
        check(taskCancelled(afterVideo));
        if (systemAudio || microphone) {
            // Audio is optional: its failure is kept and handled after the catch block, where
            // co_await is allowed, and video sharing goes on.
            std::exception_ptr audioFailure;
            try {
                co_await media_.ensure(Channel::audio, generation);
            } catch (...) {
                audioFailure = std::current_exception();
            }
            if (audioFailure) {
                const asio::cancellation_state afterAudio = co_await asio::this_coro::cancellation_state;
                const bool cancelled = taskCancelled(afterAudio);
                // A superseded or cancelled call must not switch off the sound of its successor,
                // so it fails instead of reporting.
                if (!mediaLive(generation) || cancelled || revision != audioRevision_) {
                    std::rethrow_exception(audioFailure);
                }
                co_await audioFailed(std::nullopt, "Audio connection failed: " + errorDescription(audioFailure),
                                     std::nullopt);
            }
        }
        const asio::cancellation_state done = co_await asio::this_coro::cancellation_state;
        check(taskCancelled(done));
        // Read from the state, not the arguments: a call with systemAudio true whose audio channel
        // failed returns false for both.
        co_return AudioAvailability{sharing_.systemAudio, sharing_.microphone};
    } catch (...) {
        failure = std::current_exception();
    }
    if (isFatal(failure)) {
        // A fatal error ends the whole connection. Otherwise sharing is torn down only if no newer
        // call has taken over the generation or revision; a superseded call just rethrows.
        finish(failure);
    } else if (generation == media_.generation() && revision == audioRevision_) {
        stopMedia();
        if (SocketPtr socket = registered(Channel::control)) {
            socket->cancel();
        }
    }
    std::rethrow_exception(failure);
}

asio::awaitable<std::optional<std::int64_t>> ConnectionActor::beginCaptureAttempt() {
    auto self = shared_from_this();
    SocketPtr control = registered(Channel::control);
    if (!sharing_.active || !controlUp() || !control) {
        co_return std::nullopt;
    }
    const std::int64_t attempt = ++captureAttempt_;
    // Set before the send suspends, so that stopMedia or a newer attempt can replace it meanwhile.
    // If attempt 4 is still sending when attempt 5 begins, the check after the send gives attempt
    // 4 an empty result.
    pendingCaptureAttempt_ = attempt;
    wire::CaptureQuality quality{attempt, std::nullopt};
    bool sent = co_await sendStateOrDrop(control, std::nullopt, std::move(quality));
    if (!sent) {
        co_return std::nullopt;
    }
    if (pendingCaptureAttempt_ == attempt) {
        co_return attempt;
    }
    co_return std::nullopt;
}

asio::awaitable<void> ConnectionActor::reportCapture(CaptureStartResult result, std::int64_t attempt) {
    auto self = shared_from_this();
    SocketPtr control = registered(Channel::control);
    if (pendingCaptureAttempt_ != attempt || !controlUp() || !control) {
        co_return;
    }
    // Cleared before the send, so a second report for the same attempt returns early. With the
    // control channel down the function returns above and the attempt stays pending.
    pendingCaptureAttempt_.reset();
    wire::CaptureQuality quality{attempt, std::string(rawValue(result))};
    co_await sendStateOrDrop(control, std::nullopt, std::move(quality));
}

asio::awaitable<void> ConnectionActor::audioFailed(std::optional<AudioSource> source, std::string message,
                                                   std::optional<std::string> revision) {
    auto self = shared_from_this();
    // A report about an earlier audio revision is ignored; one without a revision applies to
    // whatever is shared now.
    if ((revision && *revision != audioRevision_) || !sharing_.active) {
        co_return;
    }
    if (source == AudioSource::microphone) {
        if (!sharing_.microphone) {
            co_return;
        }
        sharing_.microphone = false;
    } else if (source == AudioSource::system) {
        if (!sharing_.systemAudio) {
            co_return;
        }
        // Cleared before the state is sent, so the message carries the new flags and a repeated
        // report for this source does nothing.
        sharing_.systemAudio = false;
    } else {
        if (!sharing_.systemAudio && !sharing_.microphone) {
            co_return;
        }
        sharing_.systemAudio = false;
        sharing_.microphone = false;
    }
    // An empty source drops the audio of both.
    media_.dropAudio(source ? std::optional<std::uint8_t>(rawValue(*source)) : std::nullopt);
    emit(HostEvent::AudioStopped{source, message, audioRevision_});
    SocketPtr control = registered(Channel::control);
    if (control && controlUp()) {
        // The event above carries the whole message and is emitted even with the control channel
        // down; only the server's copy is shortened.
        co_await sendStateOrDrop(control, utf8Prefix(message, wire::maxStateErrorCharacters), std::nullopt);
    }
}

}  // namespace vantorel
