// ConnectionActor: the "video" and "audio" channels - admission of payloads, opening,
// the sender and receiver of each channel, recovery after a failure, and stopping
// everything at once. Every task captures the media generation and its socket and
// re-checks both after each suspension.

#include "core/connection/ConnectionActor.h"

#include "core/connection/Protocol.h"
#include "core/models/ErrorText.h"
#include "core/net/WebSocket.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorel {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// The channel maps and helpers here take std::string keys, so both names are built once instead of
// at each call.
const std::string videoName(protocol::videoChannel);
const std::string audioName(protocol::audioChannel);

// An exception_ptr can only be inspected by throwing it again. Errors that are not a CoreError
// give false.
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

// The gap is handled before the admission test, so the queue is emptied even when the unit itself
// is then refused. The capture time is compared with the moment launchMedia() recorded, which
// keeps out units captured before the current socket took over.
void ConnectionActor::submitVideo(Bytes payload, Clock::time_point capturedAt, bool afterGap) {
    if (afterGap) {
        buffer_.video.clear();
        buffer_.hasReference = false;
    }
    if (!sharing_ || !videoSubscription_ || capturedAt < videoSince_ || !mediaTasks_.contains(videoName)) {
        return;
    }
    buffer_.pushVideo(std::move(payload));
    wakeSender(videoName);
}

void ConnectionActor::submitAudio(Bytes payload, const std::optional<std::string>& revision,
                                  Clock::time_point capturedAt) {
    // A payload without a revision skips this test; one with a revision must match the latest
    // audio setup, so late audio from an earlier setup is dropped.
    if (revision && *revision != audioRevision_) {
        return;
    }
    // The test for an empty payload has to come before front() below, which is undefined on an
    // empty container.
    if (!sharing_ || !helperConnected_ || capturedAt < audioSince_ || !registered(audioName) || payload.empty()) {
        return;
    }
    // The first byte names the source. A source switched off while its payload was on the way is
    // refused here, as is any value above 1.
    const std::uint8_t source = payload.front();
    if ((source == rawValue(AudioSource::microphone) && !microphone_) ||
        (source == rawValue(AudioSource::system) && !systemAudio_) || source > 1) {
        return;
    }
    buffer_.pushAudio(std::move(payload));
    wakeSender(audioName);
}

// Cancelling the timer ends the sender's sleep early. If the sender is busy sending instead,
// nothing is lost, because it looks at its queue again before it next sleeps.
void ConnectionActor::wakeSender(const std::string& channel) {
    if (auto found = senderWake_.find(channel); found != senderWake_.end()) {
        found->second->cancel();
    }
}

// The generation tells a task's own sharing from a later one: a task started under generation 4
// stays dead once stopMedia() has made it 5, even if sharing is active again.
bool ConnectionActor::mediaLive(std::int64_t generation) const {
    return !finished_ && connected_ && sharing_ && generation == mediaGeneration_;
}

// The generation moves on and the flags are cleared before the channels close, so a task that
// resumes because of the closing already fails mediaLive(), and mediaFailed() ignores its report.
void ConnectionActor::stopMedia() {
    pendingCaptureAttempt_.reset();
    ++mediaGeneration_;
    sharing_ = false;
    confirmedSharing_ = false;
    systemAudio_ = false;
    microphone_ = false;
    close(videoName);
    close(audioName);
    buffer_ = MediaBuffer{};
}

// Concurrent callers share one opening. The first spawns openMedia() and records it in mediaOpen_;
// later ones wait for that same task and get the same failure rethrown. An opening in progress is
// looked up before the registered socket, so a caller returns only after the opening task has
// ended.
asio::awaitable<void> ConnectionActor::ensureMedia(std::string channel, std::int64_t generation) {
    auto self = shared_from_this();
    if (auto found = mediaOpen_.find(channel); found != mediaOpen_.end()) {
        TaskHandle opening = found->second;
        auto waiting = opening.wait();
        co_await std::move(waiting);
        if (opening.failure()) {
            std::rethrow_exception(opening.failure());
        }
        co_return;
    }
    if (registered(channel)) {
        co_return;
    }
    TaskHandle opening = TaskHandle::spawn(strand_, openMedia(channel, generation));
    mediaOpen_[channel] = opening;
    auto waiting = opening.wait();
    co_await std::move(waiting);
    if (opening.failure()) {
        std::rethrow_exception(opening.failure());
    }
}

asio::awaitable<void> ConnectionActor::openMedia(std::string channel, std::int64_t generation) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        const asio::cancellation_state before = co_await asio::this_coro::cancellation_state;
        if (!mediaLive(generation) || taskCancelled(before)) {
            throw Cancelled();
        }
        auto opening = open(channel);
        SocketPtr socket;
        socket = co_await std::move(opening);
        const asio::cancellation_state after = co_await asio::this_coro::cancellation_state;
        // Sharing may have stopped or restarted while open() was suspended, so the test is
        // repeated before any sender or receiver is started on the new socket.
        if (!mediaLive(generation) || taskCancelled(after)) {
            throw Cancelled();
        }
        launchMedia(socket, channel, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    // After stopMedia() a newer sharing may have stored its own opening under the same channel
    // name. Only a task of the current generation may remove the entry, and it does so on failure
    // too, so that a later ensureMedia() can try again.
    if (generation == mediaGeneration_) {
        mediaOpen_.erase(channel);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Wraps the plain mediaFailed() call in a coroutine so that it can be spawned. The parameters are
// taken by value because the caller may have ended before this runs.
asio::awaitable<void> ConnectionActor::reportMediaFailure(std::exception_ptr error, std::string channel,
                                                          SocketPtr socket, std::int64_t generation) {
    auto self = shared_from_this();
    mediaFailed(std::move(error), channel, std::move(socket), generation);
    co_return;
}

// Runs without suspending, so the video reset and the new tasks take effect together. Units
// captured before this moment are refused by submitVideo(), and the cleared reference flag marks
// that nothing has gone out on this socket yet.
void ConnectionActor::launchMedia(SocketPtr socket, const std::string& channel, std::int64_t generation) {
    if (channel == videoName) {
        videoSince_ = Clock::now();
        buffer_.video.clear();
        buffer_.hasReference = false;
    }
    startHeartbeat(socket, channel);
    auto self = shared_from_this();
    // The entry made here is also what submitVideo() looks for before it admits a unit.
    auto& tasks = mediaTasks_[channel];
    tasks.push_back(TaskHandle::spawn(strand_, mediaSender(socket, channel, generation)));
    tasks.push_back(TaskHandle::spawn(strand_, mediaReceiver(socket, channel, generation)));
}

// Takes payloads one at a time from the channel's queue until something ends the loop.
// Cancellation seen at the top of the loop and a replaced socket end it silently; a stopped
// sharing, cancellation during the sleep or a failed send is handed to mediaFailed().
asio::awaitable<void> ConnectionActor::mediaSender(SocketPtr socket, std::string channel, std::int64_t generation) {
    auto self = shared_from_this();
    const bool video = channel == videoName;
    const Duration watchdog = video ? timings_.videoSendWatchdog : timings_.audioSendWatchdog;
    auto wake = std::make_shared<ContinuousTimer>(strand_);
    senderWake_[channel] = wake;
    // A failure is reported from a new task, so that this sender has ended before
    // recovery starts.
    std::exception_ptr report;
    for (;;) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (taskCancelled(state)) {
            break;
        }
        if (finished_ || !connected_ || !sharing_ || generation != mediaGeneration_) {
            report = std::make_exception_ptr(Cancelled());
            break;
        }
        // Another socket now holds the channel and has its own sender, so this one leaves without
        // reporting a failure.
        if (registered(channel) != socket) {
            break;
        }
        const bool empty = video ? buffer_.video.empty() : buffer_.audio.empty();
        if (empty) {
            // Sleeps until wakeSender() reports a queued payload, re-checking the
            // connection state now and then.
            boost::system::error_code ec;
            // The timer error is ignored on purpose: expiry and a wake-up both lead back to the
            // top, where state and queue are examined afresh.
            wake->expires_after(timings_.mediaIdleRecheck);
            auto resting = wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_await std::move(resting);
            const asio::cancellation_state woken = co_await asio::this_coro::cancellation_state;
            if (taskCancelled(woken)) {
                report = std::make_exception_ptr(Cancelled());
                break;
            }
            continue;
        }
        // The payload leaves the queue before the send suspends, since others may clear or replace
        // the buffer meanwhile. A payload whose send fails is not put back.
        Bytes payload;
        if (video) {
            payload = std::move(buffer_.video.front());
            buffer_.video.erase(buffer_.video.begin());
        } else {
            payload = std::move(buffer_.audio.front());
            buffer_.audio.pop_front();
        }
        try {
            auto sending = timed(socket, watchdog, socket->sendBinary(payload));
            co_await std::move(sending);
        } catch (...) {
            report = std::current_exception();
        }
        if (report) {
            break;
        }
    }
    // A replacement sender may already have stored its own timer under this channel, so the entry
    // is removed only if it is still this one.
    if (auto found = senderWake_.find(channel); found != senderWake_.end() && found->second == wake) {
        senderWake_.erase(found);
    }
    if (report) {
        spawnOwned(reportMediaFailure(std::move(report), channel, socket, generation));
    }
}

// Reads once, because any message on a media channel means its end. A string "code" in the message
// becomes the error; without one codeMediaClosed is used. A failed read is reported in the same
// way.
asio::awaitable<void> ConnectionActor::mediaReceiver(SocketPtr socket, std::string channel, std::int64_t generation) {
    auto self = shared_from_this();
    std::exception_ptr report;
    try {
        auto reading = read(socket);
        json::object message;
        message = co_await std::move(reading);
        const json::value* code = message.if_contains("code");
        report = std::make_exception_ptr(CoreError::protocolError(
            code && code->is_string() ? std::string(code->get_string()) : std::string(protocol::codeMediaClosed)));
    } catch (...) {
        report = std::current_exception();
    }
    spawnOwned(reportMediaFailure(std::move(report), channel, socket, generation));
}

void ConnectionActor::mediaFailed(std::exception_ptr error, const std::string& channel, SocketPtr socket,
                                  std::int64_t generation) {
    // Sender and receiver can both report the same breakdown. A report counts only while its
    // socket still holds the channel in the current generation.
    if (generation != mediaGeneration_ || registered(channel) != socket || finished_) {
        return;
    }
    // A rejection found in the socket's close replaces the error passed in, so that the fatal test
    // below judges the server's reason and not the read or send error it caused.
    if (auto rejection = rejectionOnClose(*socket)) {
        error = std::make_exception_ptr(*rejection);
    }
    if (isFatal(error)) {
        finish(error);
        return;
    }
    close(channel);
    // Audio is not reopened here: without a source, audioFailed() switches off both. Only video
    // gets the retry loop below.
    if (channel == audioName) {
        auto self = shared_from_this();
        std::string message = "Audio transmission interrupted: " + errorDescription(error);
        spawnOwned(audioFailed(std::nullopt, std::move(message), std::nullopt));
        return;
    }
    buffer_.video.clear();
    buffer_.hasReference = false;
    // Recorded as an opening, so that ensureMedia() waits for this task instead of opening a
    // second video socket beside it.
    mediaOpen_[videoName] = TaskHandle::spawn(strand_, reopenVideo(generation));
}

// Waits before each attempt and doubles the wait after each failure up to the maximum. With the
// default timings the waits are 250, 500, 1000, 2000 and then 2000 ms again.
asio::awaitable<void> ConnectionActor::reopenVideo(std::int64_t generation) {
    auto self = shared_from_this();
    try {
        Duration delay = timings_.videoReopenFirst;
        auto firstWait = sleep(delay);
        co_await std::move(firstWait);
        for (;;) {
            const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
            if (!mediaLive(generation) || taskCancelled(state)) {
                break;
            }
            // The failure is carried out of the handler because co_await is not allowed inside a
            // catch block, and the back-off below has to suspend.
            std::exception_ptr failure;
            try {
                auto opening = open(videoName);
                SocketPtr socket;
                socket = co_await std::move(opening);
                const asio::cancellation_state opened = co_await asio::this_coro::cancellation_state;
                if (mediaLive(generation) && !taskCancelled(opened)) {
                    launchMedia(socket, videoName, generation);
                }
                break;
            } catch (...) {
                failure = std::current_exception();
            }
            // "occupied" is fatal on an open channel but only means "not yet" here.
            if (!isProtocolCode(failure, protocol::codeOccupied) && isFatal(failure)) {
                finish(failure);
                break;
            }
            delay = std::min(delay * 2, timings_.videoReopenMax);
            auto backingOff = sleep(delay);
            co_await std::move(backingOff);
        }
    } catch (...) {
        // Cancelled while sleeping: stop quietly.
    }
    if (generation == mediaGeneration_) {
        mediaOpen_.erase(videoName);
    }
}

}  // namespace vantorel
