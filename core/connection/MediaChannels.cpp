/*
 * Filters and queues video and audio, opens a socket for each channel and sends from the queues.
 * submitVideo and submitAudio check payloads against the state that follow() takes from snapshots,
 * then queue them and wake the sender. launch() starts a sender and a receiver for a socket; their
 * errors reach failed(), which ends the connection, gives up audio or starts reopening video.
 * These methods share buffers and slots without locks, so they must run on the actor's strand.
 * stop() raises a generation number, by which older tasks notice that they are out of date.
 */
#include "core/connection/MediaChannels.h"

#include "core/connection/ConnectionActor.h"
#include "core/models/AudioSource.h"
#include "core/models/ErrorText.h"
#include "core/net/WebSocket.h"
#include "core/wire/AccessUnit.h"
#include "core/wire/Messages.h"
#include "core/wire/Protocol.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vantorel {

namespace asio = boost::asio;

namespace {

// The type behind an exception_ptr is found by throwing it again. The pointer must not be null.
bool isProtocolCode(const std::exception_ptr& error, std::string_view code) {
    try {
        std::rethrow_exception(error);
    } catch (const CoreError& e) {
        return e.kind() == CoreError::Kind::protocolError && e.code() == code;
    } catch (...) {
        return false;
    }
}

}  // namespace

// ---- Admission and queues -----------------------------------------------------------

void MediaChannels::submitVideo(Bytes payload, Clock::time_point capturedAt, bool afterGap) {
    if (afterGap) {
        restartVideo();
    }
    // videoSince_ is moved forward by a changed subscription and by launch(), so a frame captured
    // for the earlier stream cannot slip into the new one.
    if (!actor_.sharing_.active || !videoSubscription_ || capturedAt < videoSince_ ||
        actor_.slot(Channel::video).tasks.empty()) {
        return;
    }
    // The address of the unit's bytes is the key for its capture instant. This relies on the bytes
    // staying in place when the buffer is moved.
    const std::uint8_t* bytes = payload.data();
    buffer_.pushVideo(std::move(payload));
    // Only the units still queued keep their instants.
    std::erase_if(videoInstants_, [&](const auto& entry) {
        return entry.first == bytes || std::none_of(buffer_.video.begin(), buffer_.video.end(),
                            [&](const Bytes& unit) { return unit.data() == entry.first; });
    });
    // The queue may not have kept the unit, so its instant is stored only if the unit is really
    // there.
    if (std::any_of(buffer_.video.begin(), buffer_.video.end(), [&](const Bytes& unit) { return unit.data() == bytes; }))
        videoInstants_.emplace_back(bytes, capturedAt);
    if (!buffer_.hasReference) {
        // The queue waits for a key frame (it overflowed, or this delta came after a
        // restart): ask the encoder for one now rather than at its next forced one.
        actor_.steering_->requestKeyFrame();
    }
    actor_.steering_->setBacklog(static_cast<int>(buffer_.video.size()));
    wake(Channel::video);
}

void MediaChannels::submitAudio(Bytes payload, const std::optional<std::string>& revision,
                                Clock::time_point capturedAt) {
    if (revision && *revision != actor_.audioRevision_) {
        return;
    }
    const auto& sharing = actor_.sharing_;
    if (!sharing.active || !helperConnected_ || capturedAt < audioSince_ || !actor_.registered(Channel::audio) ||
        payload.empty()) {
        return;
    }
    // The first byte holds both the source and the Opus flag, which is why an empty payload had to
    // be refused above. A source above 1 is refused whatever is shared.
    const std::uint8_t source = wire::audioSourceOf(payload.front());
    if ((source == rawValue(AudioSource::microphone) && !sharing.microphone) ||
        (source == rawValue(AudioSource::system) && !sharing.systemAudio) || source > 1) {
        return;
    }
    // Opus only while the latest snapshot says the helper decodes it.
    if ((payload.front() & wire::audioOpusFlag) && !helperOpus_) {
        return;
    }
    buffer_.pushAudio(std::move(payload));
    wake(Channel::audio);
}

void MediaChannels::follow(const SessionSnapshot& snapshot) {
    // The field has three forms: absent gives subscription 0, present but null gives none, and a
    // number of 1 or more gives that number. So 3 subscribes as 3, while a sent 0 leaves video
    // unsubscribed.
    std::optional<std::int64_t> subscription;
    if (snapshot.helperConnected) {
        if (!snapshot.helperVideoGeneration) {
            subscription = 0;
        } else if (*snapshot.helperVideoGeneration && **snapshot.helperVideoGeneration >= 1) {
            subscription = **snapshot.helperVideoGeneration;
        }
    }
    // A change from 3 to 4 also restarts the video, so units queued for the old subscription do
    // not reach the new one.
    if (subscription != videoSubscription_) {
        videoSubscription_ = subscription;
        videoSince_ = Clock::now();
        restartVideo();
    }
    if (snapshot.helperConnected != helperConnected_) {
        helperConnected_ = snapshot.helperConnected;
        audioSince_ = Clock::now();
        buffer_.audio.clear();
    }
    const bool opus = snapshot.helperConnected && snapshot.helperOpusAudio.value_or(false);
    if (opus != helperOpus_) {
        helperOpus_ = opus;
        if (!opus) {
            // A helper that cannot decode Opus: what was encoded for the one before goes.
            std::erase_if(buffer_.audio, [](const Bytes& packet) {
                return !packet.empty() && (packet.front() & wire::audioOpusFlag);
            });
        }
    }
}

// With the subscription cleared, the next snapshot of a subscribed helper counts as a change, so
// follow() restarts the video even if the number is the same.
void MediaChannels::forgetHelper() {
    helperConnected_ = false;
    helperOpus_ = false;
    videoSubscription_.reset();
}

void MediaChannels::dropAudio(std::optional<std::uint8_t> source) {
    std::erase_if(buffer_.audio, [&](const Bytes& packet) {
        return !source || (!packet.empty() && wire::audioSourceOf(packet.front()) == *source);
    });
}

// Units and instants are cleared together, and the reference is marked as lost so that the queue
// waits for the key frame requested here.
void MediaChannels::restartVideo() {
    buffer_.video.clear();
    videoInstants_.clear();
    buffer_.hasReference = false;
    actor_.steering_->setBacklog(0);
    actor_.steering_->requestKeyFrame();
}

// Cancelling the timer ends the sender's sleep early. If the sender is busy sending, nothing is
// lost, because it looks at the queue again before it sleeps.
void MediaChannels::wake(Channel channel) {
    if (const auto& timer = actor_.slot(channel).senderWake) {
        timer->cancel();
    }
}

bool MediaChannels::live(std::int64_t generation) const { return actor_.mediaLive(generation); }

// openChannel, failed and reopenVideo compare their own number with this one, so tasks of the
// earlier run no longer clear an opener or start a recovery.
void MediaChannels::stop() {
    ++generation_;
    actor_.close(Channel::video);
    actor_.close(Channel::audio);
    buffer_ = MediaBuffer{};
    actor_.steering_->setBacklog(0);
}

// ---- Opening ------------------------------------------------------------------------

asio::awaitable<void> MediaChannels::ensure(Channel channel, std::int64_t generation) {
    auto self = actor_.shared_from_this();
    ChannelSlot& slot = actor_.slot(channel);
    // Callers that arrive while an opener runs share it instead of opening a second socket. For
    // video the opener can also be reopenVideo.
    if (!slot.opener && actor_.registered(channel)) {
        co_return;
    }
    if (!slot.opener) {
        slot.opener = TaskHandle::spawn(actor_.strand_, openChannel(channel, generation));
    }
    // A copy, because the task clears slot.opener before it ends.
    const TaskHandle opening = slot.opener;
    co_await opening.wait();
    if (opening.failure()) {
        std::rethrow_exception(opening.failure());
    }
}

asio::awaitable<void> MediaChannels::openChannel(Channel channel, std::int64_t generation) {
    auto self = actor_.shared_from_this();
    std::exception_ptr failure;
    try {
        const asio::cancellation_state before = co_await asio::this_coro::cancellation_state;
        if (!live(generation) || taskCancelled(before)) {
            throw Cancelled();
        }
        SocketPtr socket = co_await actor_.open(channel);
        const asio::cancellation_state after = co_await asio::this_coro::cancellation_state;
        // Checked again because stop() may have run while the open was suspended, and a socket of
        // an old generation must not get a sender.
        if (!live(generation) || taskCancelled(after)) {
            throw Cancelled();
        }
        launch(socket, channel, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    // After a stop() the slot may hold the opener of a newer run, which this task must not clear.
    if (generation == generation_) {
        actor_.slot(channel).opener = TaskHandle{};
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void MediaChannels::launch(SocketPtr socket, Channel channel, std::int64_t generation) {
    if (channel == Channel::video) {
        videoSince_ = Clock::now();
        restartVideo();
    }
    actor_.startHeartbeat(socket, channel);
    auto& tasks = actor_.slot(channel).tasks;
    std::erase_if(tasks, [](const TaskHandle& task) { return task.done(); });
    tasks.push_back(TaskHandle::spawn(actor_.strand_, sender(socket, channel, generation)));
    tasks.push_back(TaskHandle::spawn(actor_.strand_, receiver(socket, channel, generation)));
}

// ---- Sender and receiver ------------------------------------------------------------

asio::awaitable<void> MediaChannels::sender(SocketPtr socket, Channel channel, std::int64_t generation) {
    auto self = actor_.shared_from_this();
    const bool video = channel == Channel::video;
    const Duration watchdog = video ? actor_.timings_.videoSendWatchdog : actor_.timings_.audioSendWatchdog;
    auto wake = std::make_shared<ContinuousTimer>(actor_.strand_);
    actor_.slot(channel).senderWake = wake;
    // A failure is reported from a new task, so that this sender has ended before
    // recovery starts.
    std::exception_ptr report;
    for (;;) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (taskCancelled(state)) {
            break;
        }
        if (!live(generation)) {
            report = std::make_exception_ptr(Cancelled());
            break;
        }
        if (actor_.registered(channel) != socket) {
            break;
        }
        const bool empty = video ? buffer_.video.empty() : buffer_.audio.empty();
        if (empty) {
            // Sleeps until wake() reports a queued payload, re-checking the connection
            // state now and then.
            boost::system::error_code ec;
            // Nothing suspends between the check for an empty queue and this wait, so on the
            // strand a wake() cannot fall between them and be missed. A wake-up and a timeout are
            // treated alike: both lead back to the checks above.
            wake->expires_after(actor_.timings_.mediaIdleRecheck);
            co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            const asio::cancellation_state woken = co_await asio::this_coro::cancellation_state;
            if (taskCancelled(woken)) {
                report = std::make_exception_ptr(Cancelled());
                break;
            }
            continue;
        }
        Bytes payload;
        if (video) {
            payload = std::move(buffer_.video.front());
            buffer_.video.erase(buffer_.video.begin());
            actor_.steering_->setBacklog(static_cast<int>(buffer_.video.size()));
            std::optional<Clock::time_point> capturedAt;
            for (auto it = videoInstants_.begin(); it != videoInstants_.end(); ++it) {
                if (it->first == payload.data()) {
                    capturedAt = it->second;
                    videoInstants_.erase(it);
                    break;
                }
            }
            if (actor_.slot(channel).timedVideo) {
                // The capture instant in the server's clock in front (0: unknown).
                std::int64_t instant = 0;
                // The offset turns the local clock into the server's: a capture at 5000 ms with an
                // offset of 200 gives 5200.
                if (capturedAt && actor_.serverClockOffsetMs_) {
                    instant = std::chrono::duration_cast<std::chrono::milliseconds>(capturedAt->time_since_epoch())
                                  .count() +
                              *actor_.serverClockOffsetMs_;
                }
                Bytes timed(payload.size() + 8);
                // Highest byte first: 258 is written as six zero bytes, then 1 and 2.
                for (int i = 0; i < 8; ++i)
                    timed[static_cast<std::size_t>(i)] =
                        static_cast<std::uint8_t>(static_cast<std::uint64_t>(instant) >> (8 * (7 - i)));
                std::copy(payload.begin(), payload.end(), timed.begin() + 8);
                payload = std::move(timed);
            }
        } else {
            payload = std::move(buffer_.audio.front());
            buffer_.audio.pop_front();
        }
        try {
            // The payload has already left the queue, so one whose send fails is not sent again.
            co_await actor_.timed(socket, watchdog, socket->sendBinary(payload));
        } catch (...) {
            report = std::current_exception();
        }
        if (report) {
            break;
        }
    }
    // A newer sender may have put its own timer in the slot, and that one must stay.
    if (auto& current = actor_.slot(channel).senderWake; current == wake) {
        current.reset();
    }
    if (report) {
        actor_.spawnOwned(reportFailure(std::move(report), channel, socket, generation));
    }
}

// Waits for a single message: the object that arrives is read as a closing notice and becomes a
// protocol error with its code. A failed read is reported the same way, so the receiver is done
// after one report.
asio::awaitable<void> MediaChannels::receiver(SocketPtr socket, Channel channel, std::int64_t generation) {
    auto self = actor_.shared_from_this();
    std::exception_ptr report;
    try {
        const boost::json::object message = co_await actor_.readObject(socket);
        report = std::make_exception_ptr(CoreError::protocolError(wire::MediaClosing::fromJson(message).code));
    } catch (...) {
        report = std::current_exception();
    }
    actor_.spawnOwned(reportFailure(std::move(report), channel, socket, generation));
}

// ---- Failures and recovery ----------------------------------------------------------

asio::awaitable<void> MediaChannels::reportFailure(std::exception_ptr error, Channel channel, SocketPtr socket,
                                                   std::int64_t generation) {
    auto self = actor_.shared_from_this();
    failed(std::move(error), channel, socket, generation);
    co_return;
}

void MediaChannels::failed(std::exception_ptr error, Channel channel, const SocketPtr& socket,
                           std::int64_t generation) {
    // Sender and receiver can both report the same socket. Once it is no longer the registered
    // one, the later report is ignored and does not start a second recovery.
    if (generation != generation_ || actor_.registered(channel) != socket || actor_.finished()) {
        return;
    }
    if (auto rejection = actor_.rejectionOnClose(*socket)) {
        error = std::make_exception_ptr(*rejection);
    }
    if (ConnectionActor::isFatal(error)) {
        actor_.finish(error);
        return;
    }
    actor_.close(channel);
    if (channel == Channel::audio) {
        std::string message = "Audio transmission interrupted: " + errorDescription(error);
        actor_.spawnOwned(actor_.audioFailed(std::nullopt, std::move(message), std::nullopt));
        return;
    }
    restartVideo();
    // Stored as the opener so that ensure() waits for this task instead of opening a socket of its
    // own.
    actor_.slot(Channel::video).opener = TaskHandle::spawn(actor_.strand_, reopenVideo(generation));
}

asio::awaitable<void> MediaChannels::reopenVideo(std::int64_t generation) {
    auto self = actor_.shared_from_this();
    try {
        Duration delay = actor_.timings_.videoReopenFirst;
        co_await actor_.sleep(delay);
        for (;;) {
            const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
            if (!live(generation) || taskCancelled(state)) {
                break;
            }
            std::exception_ptr failure;
            try {
                SocketPtr socket = co_await actor_.open(Channel::video);
                const asio::cancellation_state opened = co_await asio::this_coro::cancellation_state;
                if (live(generation) && !taskCancelled(opened)) {
                    launch(socket, Channel::video, generation);
                }
                break;
            } catch (...) {
                // Kept for use after the catch block, since co_await is not allowed inside one.
                failure = std::current_exception();
            }
            // "occupied" is fatal on an open channel but only means "not yet" here.
            if (!isProtocolCode(failure, wire::codeOccupied) && ConnectionActor::isFatal(failure)) {
                actor_.finish(failure);
                break;
            }
            // Doubles up to the maximum: a first delay of 1 s and a maximum of 5 s would give
            // waits of 1, 2, 4, 5 and 5 s.
            delay = std::min(delay * 2, actor_.timings_.videoReopenMax);
            co_await actor_.sleep(delay);
        }
    } catch (...) {
        // Cancelled while sleeping: stop quietly.
    }
    if (generation == generation_) {
        actor_.slot(Channel::video).opener = TaskHandle{};
    }
}

}  // namespace vantorel
