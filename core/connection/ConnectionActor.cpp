// ConnectionActor: construction, the run loop, opening and authenticating channels,
// reading and handling control messages, watchdogs, heartbeats, closing, finishing
// and ending. Chat lives in ConnectionActorChat.cpp, sharing in
// ConnectionActorSharing.cpp, the media channels in MediaChannels.cpp.

#include "core/connection/ConnectionActor.h"

#include "core/models/ErrorText.h"
#include "core/models/Uuid.h"
#include "core/net/WebSocket.h"
#include "core/wire/DecodingError.h"
#include "core/wire/HttpBodies.h"
#include "core/wire/Messages.h"
#include "core/wire/Protocol.h"

#include <boost/json/parse.hpp>

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 misreads the sized operator delete of Asio's coroutine frames in large
// coroutines (run) as mismatched with their operator new; the pair is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#ifndef VANTOREL_VERSION
#define VANTOREL_VERSION ""
#endif

namespace vantorel {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::string_literals;

namespace {

// An empty version is reported as "development", so the version that open() puts into the control
// channel's capabilities is not blank.
std::string applicationVersion() {
    const std::string version = VANTOREL_VERSION;
    return version.empty() ? "development" : version;
}

}  // namespace

// The strand parameter has been moved from once strand_ is set, so http_ and changed_ are built
// from the member. That works only while strand_ is declared before them in the class. clientId_
// is drawn once here, and open() sends the same id with each channel's auth, reconnects included.
ConnectionActor::ConnectionActor(asio::any_io_executor strand, ServerAddress address, ConnectionOptions options,
                                 std::shared_ptr<EventStream<HostEvent>> events)
    : strand_(std::move(strand)),
      timings_(options.timings),
      pointer_(options.pointer),
      control_(options.control),
      declareOpus_(options.opusAudio),
      events_(std::move(events)),
      address_(std::move(address)),
      http_(strand_, options.limits, std::move(options.extraTrustedCaPem)),
      clientId_(newUuid()),
      changed_(strand_),
      audioRevision_(newUuid()),
      linkReports_(options.linkReports) {}

void ConnectionActor::emit(HostEvent::Value event) { events_->yield(HostEvent{std::move(event)}); }

// Phase changes of the run loop go through here so that they cannot undo ending or finished.
// Example: end() sets ending while open() is still waiting; when open() returns, the step to
// connected is ignored and ending() still holds.
void ConnectionActor::enterRunPhase(Phase next) {
    if (phase_ != Phase::ending && phase_ != Phase::finished) {
        phase_ = next;
    }
}

// ---- Start and the run loop -------------------------------------------------------

void ConnectionActor::start(std::optional<std::string> deviceToken) {
    // The token is stored before the early return, so a repeated start() can still replace it.
    // Passing no token keeps the earlier one.
    if (deviceToken) {
        deviceToken_ = std::move(deviceToken);
    }
    // A non-empty lifecycle_ doubles as the "already started" mark: a second start() launches no
    // second run loop, and a finished connection cannot be restarted.
    if (lifecycle_ || finished()) {
        return;
    }
    enterRunPhase(Phase::creating);
    // The captured self keeps the actor alive until run() has returned, even if its owner drops it
    // meanwhile.
    lifecycle_ = TaskHandle::spawn(strand_, [self = shared_from_this()] { return self->run(); });
}

// Creates the session with one POST, then keeps a control channel open until the session finishes,
// ends or is cancelled. Cancellation is checked by reading the state, which does not throw, so the
// code after a failed await can still decide how to leave.
asio::awaitable<void> ConnectionActor::run() {
    const asio::cancellation_state initial = co_await asio::this_coro::cancellation_state;
    if (finished() || taskCancelled(initial)) {
        co_return;
    }
    if (ending()) {
        // Ended before the session was asked for: there is nothing to end on the server.
        endConfirmed_ = true;
        co_return;
    }
    emit(HostEvent::Connection{ConnectionState::connecting});

    HttpRequest request;
    request.method = "POST";
    request.url = address_.endpoint("api/sessions");
    request.timeout = timings_.requestTimeout;
    // Remembered apart from deviceToken_, which start() may replace while the request is in
    // flight. A 401 must be judged by what this request actually carried.
    const bool sentToken = deviceToken_.has_value();
    if (sentToken) {
        request.headers.emplace_back("Authorization", "Bearer " + *deviceToken_);
    }
    std::optional<HttpResponse> reply;
    std::exception_ptr failure;
    try {
        reply = co_await http_.request(std::move(request));
    } catch (...) {
        // The exception is kept and handled below, because a coroutine may not co_await inside a
        // catch handler and the cancellation state has to be read first. The other try blocks here
        // that are followed by an await use the same pattern.
        failure = std::current_exception();
    }
    const asio::cancellation_state afterRequest = co_await asio::this_coro::cancellation_state;
    const bool cancelled = taskCancelled(afterRequest);
    if (failure) {
        // A cancelled request reports nothing, as whoever cancelled it decides how the connection
        // ends. Any other failure finishes the connection at once: creating the session is not
        // retried.
        if (!finished() && !cancelled && !isCancellation(failure)) {
            finish(failure);
        }
        co_return;
    }
    if (cancelled || finished()) {
        co_return;
    }
    // Only 201 counts as created. Any other status, 200 included, takes the refusal branch.
    if (reply->status == 201) {
        std::optional<SessionCredentials> received;
        try {
            received = SessionCredentials::fromJson(json::parse(reply->body), "credentials");
        } catch (const std::system_error& error) {
            finish(std::make_exception_ptr(DecodingError("credentials: invalid JSON: "s + error.code().message())));
            co_return;
        } catch (...) {
            finish(std::current_exception());
            co_return;
        }
        try {
            received->validate();
        } catch (...) {
            finish(std::make_exception_ptr(CoreError::invalidCredentials()));
            co_return;
        }
        expiry_ = SessionExpiry(received->expiresAt, received->serverNow);
        credentials_ = std::move(received);
        // The credentials are stored before this check on purpose. An end() that began during the
        // request waits in endSteps() for this task to return, then uses them to end the session
        // that now exists on the server. Created is not emitted in that case.
        if (ending()) {
            co_return;
        }
        emit(HostEvent::Created{*credentials_, address_.invite(*credentials_)});
    } else {
        // The refusal's code, when the body is the API's error body.
        std::optional<wire::HttpErrorBody> refusal;
        // A body that is not the API's error body leaves refusal empty, and the status alone then
        // decides what is reported.
        try {
            refusal = wire::HttpErrorBody::fromJson(json::parse(reply->body));
        } catch (const std::exception&) {}
        // A refused token gets its own event and finishes without an error, so no Failure follows.
        // A 401 to a request that carried no token is reported as an ordinary HTTP error.
        if (sentToken && reply->status == 401) {
            emit(HostEvent::AccountRejected{});
            finish(nullptr);
        } else if (reply->status == 503 && refusal && refusal->error == wire::httpDraining) {
            finish(std::make_exception_ptr(CoreError::protocolError(std::string(wire::httpDraining))));
        } else {
            finish(std::make_exception_ptr(CoreError::http(reply->status)));
        }
        co_return;
    }

    // Each pass is one control connection, from opening it to losing it. The loop is left by
    // co_return, or by the exception of a cancelled sleep at its end.
    for (;;) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (finished() || taskCancelled(state)) {
            co_return;
        }
        // Checked before each attempt, so that retries stop once the session has expired.
        if (expiry_ && expiry_->isExpired()) {
            finish(std::make_exception_ptr(CoreError::protocolError(std::string(wire::codeUnavailable))));
            co_return;
        }
        enterRunPhase(Phase::connecting);
        std::exception_ptr error;
        try {
            SocketPtr socket = co_await open(Channel::control);
            enterRunPhase(Phase::connected);
            emit(HostEvent::Connection{ConnectionState::connected});
            startHeartbeat(socket, Channel::control);
            // A copy is walked because send() suspends, and finish() can clear pending_ in the
            // meantime, which would invalidate the iterators.
            const std::vector<PendingMessage> resend = pending_;
            for (const auto& message : resend) {
                co_await send(message, socket);
            }
            for (;;) {
                // handle() may have called finish(), which cancels this very task. This check then
                // leaves quietly before another read is started.
                const asio::cancellation_state readState = co_await asio::this_coro::cancellation_state;
                if (finished() || taskCancelled(readState)) {
                    co_return;
                }
                // This loop has no normal exit: a failed read and a message that handle() rejects
                // both throw to the catch below, which decides between finishing and reconnecting.
                wire::Decoded<wire::ServerMessage> message = co_await read(socket);
                handle(std::move(message));
            }
        } catch (...) {
            error = std::current_exception();
        }
        const asio::cancellation_state afterFailure = co_await asio::this_coro::cancellation_state;
        const bool taskWasCancelled = taskCancelled(afterFailure);
        // The server's close is examined before ending() is, because during end() a "session
        // ended" close is the very confirmation endSteps() waits for. finish() then wakes it
        // through changed_. When open() itself failed, it has already emptied the slot and this
        // block is skipped.
        if (SocketPtr socket = registered(Channel::control)) {
            if (auto rejection = rejectionOnClose(*socket)) {
                finish(std::make_exception_ptr(*rejection));
                co_return;
            }
            if (endedByServer(*socket)) {
                endConfirmed_ = true;
                finish(nullptr);
                co_return;
            }
        }
        if (finished() || ending() || taskWasCancelled) {
            co_return;
        }
        // Only a protocol error with a fatal code ends the session here. A dropped connection or a
        // message that did not decode leads to another attempt after retryDelay.
        if (isFatal(error)) {
            finish(error);
            co_return;
        }
        enterRunPhase(Phase::reconnecting);
        // The server forgets a grant with its control channel: a reconnected host asks again.
        controlGranted_ = false;
        media_.forgetHelper();
        stopMedia();
        close(Channel::control);
        emit(HostEvent::Connection{ConnectionState::reconnecting});
        co_await sleep(timings_.retryDelay);
    }
}

// ---- Channels ---------------------------------------------------------------------

asio::awaitable<ConnectionActor::SocketPtr> ConnectionActor::open(Channel channel) {
    if (!credentials_ || finished()) {
        throw CoreError::disconnected();
    }
    SocketPtr socket = http_.webSocket(address_.socketURL(credentials_->roomId, channelName(channel)));
    socket->setMaximumMessageSize(wire::maxMessageSize);
    // Registered before it starts, so that close() can cancel the socket while it is still
    // connecting or authenticating.
    slot(channel).socket = socket;
    socket->start();

    std::exception_ptr failure;
    try {
        wire::HostAuth auth{credentials_->hostToken, clientId_, {}};
        const bool control = channel == Channel::control;
        if (control) {
            auth.capabilities.imageChat = true;
            auth.capabilities.qualityTelemetry = wire::qualityTelemetryVersion;
            if (linkReports_) auth.capabilities.linkReports = wire::linkReportsVersion;
            auth.capabilities.platform = std::string(wire::platform);
            auth.capabilities.version = applicationVersion();
            if (pointer_) auth.capabilities.pointer = wire::pointerVersion;
            if (control_) auth.capabilities.control = wire::controlVersion;
            if (declareOpus_) auth.capabilities.opusAudio = true;
        } else if (channel == Channel::video) {
            auth.capabilities.captureTimes = wire::captureTimesVersion;
        }
        const wire::ClientMessage authMessage = std::move(auth);
        co_await send(authMessage, socket);
        wire::Decoded<wire::ServerMessage> reply = co_await timed(socket, timings_.authReplyWatchdog, read(socket));
        if (const auto* refused = reply.message ? std::get_if<wire::ErrorMessage>(&*reply.message) : nullptr) {
            throw CoreError::protocolError(refused->code);
        }
        // The control channel is admitted with a snapshot, a media channel with "ready". Any other
        // reply type is refused, even if it is a valid message.
        const std::string_view expected = control ? wire::typeSnapshot : wire::typeReady;
        if (reply.type != expected) {
            throw CoreError::protocolError(std::string(wire::codeInvalidAuthReply));
        }
        if (control) {
            // A new control channel may lead to a server that sends no reports, or to
            // another server with its own clock.
            resetRate();
            serverClockOffsetMs_.reset();
            // This first snapshot is consumed here and the run loop will not see it, so it takes
            // the usual path through handle(), which also refuses an unapproved or expired
            // session. The clock offset must be reset before this call, since handle() sets it
            // anew.
            handle(std::move(reply));
        } else if (channel == Channel::video) {
            const auto* ready = reply.message ? std::get_if<wire::Ready>(&*reply.message) : nullptr;
            // A "ready" without captureTimes counts as 0 and leaves the video untimed.
            slot(channel).timedVideo = ready && ready->captureTimes.value_or(0) >= 1;
        }
        // While the awaits above were suspended, close() may have emptied the slot or another
        // open() may have filled it. A socket that lost its place must not be handed out.
        if (finished() || registered(channel) != socket) {
            throw Cancelled();
        }
        co_return socket;
    } catch (...) {
        failure = std::current_exception();
    }
    const auto rejection = rejectionOnClose(*socket);
    socket->cancel();
    // Only this call's own socket is removed; one that a later open() registered stays.
    if (registered(channel) == socket) {
        slot(channel).socket.reset();
    }
    // The server's stated reason takes precedence over the captured failure, which is often just
    // the read breaking off.
    if (rejection) {
        // A refusal of the control channel ends the session with its reason, whatever
        // the code; a media channel's caller decides by the code.
        if (channel == Channel::control) {
            finish(std::make_exception_ptr(*rejection));
        }
        throw *rejection;
    }
    std::rethrow_exception(failure);
}

// Accepts one text message holding a JSON object. Binary data and JSON of another kind, such as an
// array, are protocol errors; text that does not parse is a DecodingError.
asio::awaitable<json::object> ConnectionActor::readObject(SocketPtr socket) {
    WebSocket::Message message = co_await socket->receive();
    if (message.binary) {
        throw CoreError::protocolError(std::string(wire::codeInvalidReply));
    }
    boost::system::error_code ec;
    json::value value = json::parse(message.data, ec);
    if (ec) {
        throw DecodingError("The server sent invalid JSON: " + ec.message());
    }
    if (!value.is_object()) {
        throw CoreError::protocolError(std::string(wire::codeInvalidReply));
    }
    co_return std::move(value.get_object());
}

asio::awaitable<wire::Decoded<wire::ServerMessage>> ConnectionActor::read(SocketPtr socket) {
    const json::object object = co_await readObject(std::move(socket));
    co_return wire::decodeServerMessage(object, wire::Role::host);
}

// Applies one control message to the connection's state and emits its event. It serves the run
// loop, the first reply in open() and the reads in endSteps(). Throwing means that this connection
// cannot go on, while finish() closes the whole session.
void ConnectionActor::handle(wire::Decoded<wire::ServerMessage> decoded) {
    if (!decoded.message) {
        // A known type whose members do not decode fails with the record's reason;
        // anything else, and an extension's message the host did not ask for, is
        // malformed traffic.
        const bool pointerType = wire::isPointerType(decoded.type);
        const bool controlType = isControlType(decoded.type);
        // Example: a link report that does not decode is an invalid reply when linkReports_ is
        // off, but a DecodingError with the decoder's reason when it is on.
        if (decoded.type.empty() || (decoded.type == wire::typeLinkReport && !linkReports_) ||
            (pointerType && !pointer_) || (controlType && !control_)) {
            throw CoreError::protocolError(std::string(wire::codeInvalidReply));
        }
        if (pointerType || controlType) {
            // Only drawn or injected, never stored: one that does not decode is dropped rather
            // than ending the session over a picture or a key.
            return;
        }
        throw DecodingError(decoded.error);
    }
    wire::ServerMessage& message = *decoded.message;
    if (auto* received = std::get_if<SessionSnapshot>(&message)) {
        SessionSnapshot snapshot = std::move(*received);
        if (!snapshot.approved) {
            throw CoreError::protocolError(std::string(wire::codeUnauthorized));
        }
        // The server's clock less ours: the snapshot that waited least on its way gives the
        // largest, and the closest.
        if (snapshot.serverNow) {
            // Example: the server's clock reads 10000 ms when ours reads 4000. A snapshot arriving
            // 50 ms later gives 10000 - 4050 = 5950; one that takes 20 ms gives 5980 and replaces
            // it. A slower one afterwards is ignored.
            const std::int64_t offset =
                *snapshot.serverNow -
                std::chrono::duration_cast<std::chrono::milliseconds>(ContinuousClock::now().time_since_epoch()).count();
            if (!serverClockOffsetMs_ || offset > *serverClockOffsetMs_) serverClockOffsetMs_ = offset;
        }
        SessionExpiry renewed(snapshot.expiresAt, snapshot.serverNow);
        // An expired snapshot is rejected before expiry_ is overwritten, so the earlier expiry
        // stays in place.
        if (renewed.isExpired()) {
            throw CoreError::protocolError(std::string(wire::codeUnavailable));
        }
        expiry_ = renewed;
        media_.follow(snapshot);
        // Sharing counts as confirmed only when the server's view also agrees with both of our
        // audio choices. The flag is set before changed_ is notified, so that a woken waiter sees
        // the new value.
        sharing_.confirmed = snapshot.sharing && snapshot.systemAudio == sharing_.systemAudio &&
                             snapshot.microphone == sharing_.microphone;
        changed_.notify();
        // Chats go out before the snapshot's own event, which moves the snapshot away and with it
        // these messages.
        for (const auto& chat : snapshot.messages) {
            deliver(chat);
        }
        emit(HostEvent::Snapshot{std::move(snapshot)});
    } else if (const auto* chat = std::get_if<ChatMessage>(&message)) {
        deliver(*chat);
    } else if (const auto* ack = std::get_if<wire::Ack>(&message)) {
        if (ack->id) {
            acknowledge(*ack->id);
        }
    } else if (const auto* report = std::get_if<LinkReport>(&message)) {
        if (!linkReports_) {
            throw CoreError::protocolError(std::string(wire::codeInvalidReply));
        }
        linkReport(*report);
    } else if (std::holds_alternative<wire::Ended>(message)) {
        endConfirmed_ = true;
        finish(nullptr);
    } else if (const auto* refusal = std::get_if<wire::ErrorMessage>(&message)) {
        CoreError error = CoreError::protocolError(refusal->code);
        // A fatal refusal is thrown so that the caller ends the connection. Others are just
        // reported and the channel stays open.
        if (wire::isFatalCode(refusal->code)) {
            throw error;
        }
        if (wire::isChatRefusalCode(refusal->code)) {
            // Without this the heartbeat would send the refused messages again at each interval.
            // The whole queue goes, not one message.
            pending_.clear();
        }
        emit(HostEvent::Failure{error.errorDescription()});
    } else if (std::optional<wire::PointerMessage> pointer = wire::pointerMessage(message); pointer && pointer_) {
        // An extension's message that decodes although the host did not ask for the extension
        // fails this condition and those below, and ends in the final branch as an invalid reply.
        emit(HostEvent::Pointer{std::move(*pointer)});
    } else if (const auto* request = std::get_if<wire::ControlRequest>(&message); request && control_) {
        emit(HostEvent::Control{*request});
    } else if (auto* input = std::get_if<wire::RemoteInput>(&message); input && control_) {
        emit(HostEvent::Control{std::move(*input)});
    } else if (const auto* end = std::get_if<wire::ControlEnd>(&message); end && control_) {
        // The server forgot the grant; so does this connection's next "state".
        controlGranted_ = false;
        emit(HostEvent::Control{*end});
    } else {
        // "ready" belongs to the media channels' admission.
        throw CoreError::protocolError(std::string(wire::codeInvalidReply));
    }
}

// The encoded text is a local of this coroutine and so outlives the send, which is suspended for
// as long as the socket needs. The message is read when the coroutine starts, so callers await it
// directly.
asio::awaitable<void> ConnectionActor::send(const wire::ClientMessage& message, SocketPtr socket) {
    const std::string text = wire::encode(message);
    co_await timed(socket, timings_.sendWatchdog, socket->sendText(text));
}

asio::awaitable<void> ConnectionActor::send(const PendingMessage& message, SocketPtr socket) {
    const std::string text = message.toJsonText();
    co_await timed(socket, timings_.sendWatchdog, socket->sendText(text));
}

// A refusal is a policy close that also gives a reason, which becomes the error's code. Other
// closes yield nothing and are treated as a lost connection.
std::optional<CoreError> ConnectionActor::rejectionOnClose(const WebSocket& socket) const {
    if (socket.closeCode() != wire::closePolicy) {
        return std::nullopt;
    }
    auto reason = socket.closeReason();
    // Beast validates close reasons as UTF-8 on receipt; an empty reason is no refusal.
    if (!reason || reason->empty()) {
        return std::nullopt;
    }
    return CoreError::protocolError(*reason);
}

// Both the code and the reason must match. A normal close for another reason does not confirm the
// end, and the run loop reconnects.
bool ConnectionActor::endedByServer(const WebSocket& socket) {
    return socket.closeCode() == wire::closeNormal && socket.closeReason() == wire::sessionEndedReason;
}

bool ConnectionActor::isFatal(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CoreError& coreError) {
        return coreError.kind() == CoreError::Kind::protocolError && wire::isFatalCode(coreError.code());
    } catch (...) {
        return false;
    }
}

// ---- Time ---------------------------------------------------------------------------

asio::awaitable<void> ConnectionActor::sleep(Duration duration) {
    ContinuousTimer timer(strand_, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

void ConnectionActor::linkReport(const LinkReport& report) {
    // The server sends about three a second; a faster sender is not followed in between.
    const auto now = std::chrono::steady_clock::now();
    // The gap is measured from the last accepted report, so skipped ones do not push it out.
    // Example with a spacing of 100 ms: of reports at 0, 60 and 120 ms, the first and third are
    // used. A skipped report has no effect at all, not even a key frame request.
    if (lastLinkReport_ && now - *lastLinkReport_ < std::chrono::milliseconds(wire::minLinkReportSpacingMs)) {
        return;
    }
    lastLinkReport_ = now;
    // The uplink state and the frame interval are handed over before report(), and the decision is
    // read after it, so that it rests on current figures. Without a video socket or its transport
    // info the uplink step is left out.
    if (const SocketPtr video = registered(Channel::video)) {
        if (const std::optional<TransportInfo> info = video->transportInfo()) {
            rate_.uplink({info->deliveryRate, info->unsentBytes}, now);
        }
    }
    rate_.frameInterval(std::chrono::duration<double>(steering_->frameInterval()));
    rate_.report(report, now);
    // The server dropped video for the helper and waits for a key frame: ask for one now (a
    // still screen has no periodic key frame that would restart the helper's picture).
    if (report.dropped.queueFull + report.dropped.keyFrameWait + report.dropped.tooOld > 0) {
        steering_->requestKeyFrame();
    }
    const RateController::Decision& decision = rate_.decision();
    steering_->setTarget({decision.engaged, decision.bitRate});
    // The target is set for each accepted report, but the event goes out only when limited flips.
    // A changed bit rate within the same state is not announced.
    if (decision.limited != linkLowered_) {
        linkLowered_ = decision.limited;
        emit(HostEvent::LinkQuality{linkLowered_, decision.bitRate});
    }
}

void ConnectionActor::resetRate() {
    rate_ = RateController{};
    lastLinkReport_.reset();
    steering_->setTarget({});
    // Listeners last heard that the quality was lowered; since the state behind that is gone, they
    // are told that it no longer holds.
    if (linkLowered_) {
        linkLowered_ = false;
        emit(HostEvent::LinkQuality{false, RateController::maxBitRate});
    }
}

void ConnectionActor::startHeartbeat(SocketPtr socket, Channel channel) {
    ChannelSlot& target = slot(channel);
    // The previous heartbeat is cancelled first, so that a channel does not keep two. On an empty
    // handle this does nothing.
    target.heartbeat.cancel();
    target.heartbeat = TaskHandle::spawn(strand_, heartbeat(std::move(socket), channel));
}

asio::awaitable<void> ConnectionActor::heartbeat(SocketPtr socket, Channel channel) {
    auto self = shared_from_this();
    for (;;) {
        co_await sleep(timings_.heartbeatInterval);  // a cancelled sleep ends the task
        // The run loop checks expiry only between connections, so this check is what ends a
        // session that expires while its control channel stays open.
        if (expiry_ && expiry_->isExpired()) {
            finish(std::make_exception_ptr(CoreError::protocolError(std::string(wire::codeUnavailable))));
            co_return;
        }
        bool failed = false;
        try {
            co_await timed(socket, timings_.pingWatchdog, socket->ping());
            if (channel == Channel::control) {
                // Messages still in pending_ are sent again on each beat, so one message may go
                // out several times. The copy is needed because the run loop can change pending_
                // while a send is suspended.
                const std::vector<PendingMessage> resend = pending_;
                for (const auto& message : resend) {
                    co_await send(message, socket);
                }
            }
        } catch (...) {
            failed = true;
        }
        if (failed) {
            const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
            if (!taskCancelled(state)) {
                // Cancelling the socket makes the run loop's pending read fail, which starts the
                // reconnect. If this task was itself cancelled, the socket is left to whoever
                // cancelled it, as in close() or a restarted heartbeat.
                socket->cancel();
            }
            co_return;
        }
    }
}

// Cancels the socket unless the returned timer is destroyed or cancelled within the limit, so the
// caller must hold the timer for as long as it waits. The handler keeps only a weak reference, so
// an armed watchdog does not prolong the socket's life.
std::unique_ptr<ContinuousTimer> ConnectionActor::armWatchdog(const SocketPtr& socket, Duration limit) {
    auto timer = std::make_unique<ContinuousTimer>(strand_, limit);
    timer->async_wait([weak = std::weak_ptr<WebSocket>(socket)](const boost::system::error_code& ec) {
        if (ec) {
            return;  // disarmed
        }
        if (auto expired = weak.lock()) {
            expired->cancel();
        }
    });
    return timer;
}

void ConnectionActor::spawnOwned(asio::awaitable<void> task) {
    // Completed tasks are swept out on each call, which keeps owned_ from growing over a long
    // session.
    std::erase_if(owned_, [](const TaskHandle& t) { return t.done(); });
    owned_.push_back(TaskHandle::spawn(strand_, std::move(task)));
}

// ---- Teardown -----------------------------------------------------------------------

void ConnectionActor::close(Channel channel) {
    // The slot is emptied before anything is cancelled, so that nothing cancelled here
    // can find itself still registered.
    ChannelSlot& target = slot(channel);
    const TaskHandle opener = std::exchange(target.opener, {});
    const std::vector<TaskHandle> tasks = std::exchange(target.tasks, {});
    const TaskHandle heartbeat = std::exchange(target.heartbeat, {});
    const SocketPtr socket = std::exchange(target.socket, nullptr);
    opener.cancel();
    for (const auto& task : tasks) {
        task.cancel();
    }
    heartbeat.cancel();
    if (socket) {
        socket->cancel();
    }
}

// The single way into the finished state. Only the first call acts, so its error is the one
// reported. The order is fixed: Failure if there is an error, then Ended, then the stream closes,
// and last the waiters on changed_ wake to find finished() true.
void ConnectionActor::finish(std::exception_ptr error) {
    if (finished()) {
        return;
    }
    phase_ = Phase::finished;
    // finish() is often called from the run loop itself, which is then cancelling its own task. It
    // takes effect at that task's next await, so the callers there return soon after.
    lifecycle_.cancel();
    stopMedia();
    close(Channel::control);
    // The HTTP client goes only after the run loop has completed, so a request in
    // flight ends through cancellation.
    spawnOwned(invalidateAfterLifecycle());
    pending_.clear();
    if (error) {
        emit(HostEvent::Failure{errorDescription(error)});
    }
    emit(HostEvent::Ended{});
    events_->finish();
    changed_.notify();
}

asio::awaitable<void> ConnectionActor::invalidateAfterLifecycle() {
    auto self = shared_from_this();
    co_await lifecycle_.wait();
    http_.invalidateAndCancel();
}

// Finishes locally without telling the server; end() is the way that does.
void ConnectionActor::cancel() { finish(nullptr); }

asio::awaitable<bool> ConnectionActor::end() {
    auto self = shared_from_this();
    // A second call does not wait for the first: it returns what is confirmed so far, which may
    // still be false.
    if (finished() || ending()) {
        co_return endConfirmed_;
    }
    // Read before phase_ changes, because ending overwrites the phase that recorded the
    // connection.
    const bool controlWasUp = controlUp();
    phase_ = Phase::ending;
    // Whatever interrupts the steps (the caller's cancellation included), the
    // session is finished and the event stream closes with `ended`.
    std::exception_ptr interrupted;
    try {
        co_await endSteps(controlWasUp);
    } catch (...) {
        interrupted = std::current_exception();
    }
    finish(nullptr);
    if (interrupted) {
        std::rethrow_exception(interrupted);
    }
    co_return endConfirmed_;
}

// Tries the open control channel first, then a fresh one if there was none or the send failed.
// When the message was sent but no answer came within endWindow, there is no second attempt, just
// the warning at the end.
asio::awaitable<void> ConnectionActor::endSteps(bool controlWasUp) {
    if (!lifecycle_) {
        endConfirmed_ = true;
        co_return;
    }
    if (!credentials_) {
        // The creation request is allowed to complete rather than cancelled, since only its reply
        // tells whether a session exists that must be ended.
        co_await lifecycle_.wait();
    }
    stopMedia();
    const wire::ClientMessage endMessage = wire::EndSession{};
    bool channelUp = false;
    if (SocketPtr socket = registered(Channel::control); controlWasUp && socket) {
        channelUp = true;
        bool sent = true;
        try {
            co_await send(endMessage, socket);
        } catch (...) {
            sent = false;
        }
        if (sent) {
            // The run loop reads the answer: "ended" (or the server's close) finishes.
            const auto deadline = Clock::now() + timings_.endWindow;
            // changed_ is also notified for snapshots, so a wake-up proves nothing and the
            // conditions are tested again.
            while (!finished() && !endConfirmed_ && Clock::now() < deadline) {
                co_await changed_.waitUntil(deadline);
            }
        } else {
            close(Channel::control);
            channelUp = false;
        }
    }
    if (!channelUp && credentials_ && !finished()) {
        // The run loop must be gone before open() registers a new control socket; otherwise both
        // would open channels in the same slot. Hence cancel, close and then wait.
        lifecycle_.cancel();
        close(Channel::control);
        co_await lifecycle_.wait();
        std::exception_ptr failure;
        try {
            SocketPtr socket = co_await open(Channel::control);
            co_await send(endMessage, socket);
            const auto deadline = Clock::now() + timings_.endWindow;
            while (!endConfirmed_ && Clock::now() < deadline) {
                // The read gets the time left, but at least the minimum. Example: with 40 ms left
                // and a minimum of 250 ms it may take 250, so the window can be overrun slightly.
                const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
                wire::Decoded<wire::ServerMessage> message =
                    co_await timed(socket, std::max(left, timings_.minEndReadWatchdog), read(socket));
                handle(std::move(message));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            SocketPtr socket = registered(Channel::control);
            bool unavailable = false;
            try {
                std::rethrow_exception(failure);
            } catch (const CoreError& error) {
                // "Unavailable" means that the server no longer has the session, which is as good
                // as a confirmed end.
                unavailable = error.kind() == CoreError::Kind::protocolError && error.code() == wire::codeUnavailable;
            } catch (...) {}
            if ((socket && endedByServer(*socket)) || unavailable) {
                endConfirmed_ = true;
            } else {
                emit(HostEvent::Warning{"Could not end the session: " + errorDescription(failure)});
            }
        }
    }
    // Without credentials no invite was given out, so there is nothing to warn about.
    if (!endConfirmed_ && credentials_) {
        emit(HostEvent::Warning{
            "Could not confirm that the server ended the session. The old invite may remain valid until it expires."});
    }
}

asio::awaitable<void> ConnectionActor::pause() {
    auto self = shared_from_this();
    stopMedia();
    SocketPtr socket = registered(Channel::control);
    // Media stops in any case; the server is told only if the control channel is up. The session
    // and its channel stay open.
    if (socket && controlUp()) {
        co_await sendStateOrDrop(socket, std::nullopt, std::nullopt);
    }
}

}  // namespace vantorel
