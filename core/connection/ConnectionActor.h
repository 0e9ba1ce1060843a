#pragma once
// ConnectionActor: the state and algorithms behind HostConnection. All of it lives on
// one strand; every member function runs there (HostConnection hops onto the strand
// before calling in). Its state is one phase, one slot per channel (socket and the
// tasks working on it), the sharing state and the media channels (MediaChannels).
// Its tasks - the run loop, one heartbeat per channel, media senders, receivers and
// reopeners - are coroutines on the same strand, owned through TaskHandles, and they
// re-check the phase, the media generation and their channel's socket after every
// suspension. Waits for "until this has happened" sleep on `changed_`, which every
// change they wait for notifies.
// Lifetime: shared; tasks hold it strongly, so HostConnection's destructor finishes
// it (cancelling every task) to let it go.

#include "core/account/DesktopAccount.h"
#include "core/async/AsyncSignal.h"
#include "core/async/TaskHandle.h"
#include "core/connection/ChannelSlot.h"
#include "core/connection/ConnectionOptions.h"
#include "core/connection/EventStream.h"
#include "core/connection/HostEvent.h"
#include "core/connection/MediaChannels.h"
#include "core/models/AudioAvailability.h"
#include "core/models/Bytes.h"
#include "core/models/CaptureStartResult.h"
#include "core/models/ContinuousClock.h"
#include "core/models/ContinuousTimer.h"
#include "core/models/CoreError.h"
#include "core/models/PendingMessage.h"
#include "core/models/RateController.h"
#include "core/models/VideoSteering.h"
#include "core/models/ServerAddress.h"
#include "core/models/SessionExpiry.h"
#include "core/net/NetClient.h"
#include "core/net/WebSocket.h"
#include "core/wire/Channel.h"
#include "core/wire/LinkReport.h"
#include "core/wire/MessageKind.h"
#include "core/wire/Messages.h"
#include "core/wire/SessionCredentials.h"

#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace vantorel {

class WebSocket;

class ConnectionActor : public std::enable_shared_from_this<ConnectionActor> {
public:
    using Clock = ContinuousClock;

    ConnectionActor(boost::asio::any_io_executor strand, ServerAddress address, ConnectionOptions options,
                    std::shared_ptr<EventStream<HostEvent>> events);

    const boost::asio::any_io_executor& strand() const { return strand_; }

    // Session life.
    void start(std::optional<std::string> deviceToken);
    boost::asio::awaitable<bool> end();
    void cancel();
    boost::asio::awaitable<void> pause();

    // Chat.
    boost::asio::awaitable<std::string> sendMessage(std::string text, MessageKind kind);

    // Remote control.
    boost::asio::awaitable<void> setControl(bool granted);

    // Account calls over this connection's client.
    boost::asio::awaitable<std::string> exchangeDeviceCode(std::string code, std::string verifier);
    boost::asio::awaitable<std::optional<DesktopAccount>> account(std::string token);

    // Sharing and media.
    boost::asio::awaitable<AudioAvailability> setSharing(bool systemAudio, bool microphone, std::string revision);
    boost::asio::awaitable<std::optional<std::int64_t>> beginCaptureAttempt();
    boost::asio::awaitable<void> reportCapture(CaptureStartResult result, std::int64_t attempt);
    boost::asio::awaitable<void> audioFailed(std::optional<AudioSource> source, std::string message,
                                             std::optional<std::string> revision);
    /// `afterGap`: units before this one were dropped on their way; restart at a key frame.
    void submitVideo(Bytes payload, Clock::time_point capturedAt, bool afterGap = false) {
        media_.submitVideo(std::move(payload), capturedAt, afterGap);
    }
    void submitAudio(Bytes payload, const std::optional<std::string>& revision, Clock::time_point capturedAt) {
        media_.submitAudio(std::move(payload), revision, capturedAt);
    }

    /// What the video encoder follows (any thread may read it).
    const std::shared_ptr<VideoSteering>& steering() const { return steering_; }

    /// Finishes the connection without an error; for the owner's destructor.
    void shutdown() { finish(nullptr); }

private:
    friend class MediaChannels;

    using SocketPtr = std::shared_ptr<WebSocket>;
    using Duration = ConnectionTimings::Duration;

    /// Where the connection is in its life. A lost control channel goes from connected
    /// through reconnecting back to connecting; ending is left only for finished, and
    /// finished is never left.
    enum class Phase {
        idle,          // not started
        creating,      // the session request is in flight
        connecting,    // opening and authenticating the control channel
        connected,     // the control channel is up
        reconnecting,  // pausing before the next attempt
        ending,        // end() is running its steps
        finished,      // everything stopped, the event stream closed
    };

    /// What the host shares, as last announced in a "state" message.
    struct Sharing {
        bool active = false;
        bool systemAudio = false;
        bool microphone = false;
        /// A snapshot confirmed the announced state since it was sent.
        bool confirmed = false;
    };

    bool finished() const { return phase_ == Phase::finished; }
    bool ending() const { return phase_ == Phase::ending; }
    bool controlUp() const { return phase_ == Phase::connected; }
    /// Moves the run loop's phase on, unless the connection is ending or finished.
    void enterRunPhase(Phase next);
    ChannelSlot& slot(Channel channel) { return channels_[static_cast<std::size_t>(channel)]; }
    SocketPtr registered(Channel channel) const { return channels_[static_cast<std::size_t>(channel)].socket; }

    // Lifecycle and control channel.
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<SocketPtr> open(Channel channel);
    /// One JSON object from the socket; a binary message or a value that is not an
    /// object fails with "invalid_reply", a syntax error with a DecodingError.
    boost::asio::awaitable<boost::json::object> readObject(SocketPtr socket);
    /// One server message, decoded as the host receives it.
    boost::asio::awaitable<wire::Decoded<wire::ServerMessage>> read(SocketPtr socket);
    void handle(wire::Decoded<wire::ServerMessage> message);
    boost::asio::awaitable<void> send(const wire::ClientMessage& message, SocketPtr socket);
    boost::asio::awaitable<void> send(const PendingMessage& message, SocketPtr socket);
    std::optional<CoreError> rejectionOnClose(const WebSocket& socket) const;
    static bool isFatal(const std::exception_ptr& error);
    static bool endedByServer(const WebSocket& socket);

    // Chat.
    void deliver(const ChatMessage& message);
    void acknowledge(const std::string& id);

    // Time, heartbeats and teardown.
    template <class T>
    boost::asio::awaitable<T> timed(SocketPtr socket, Duration limit, boost::asio::awaitable<T> operation);
    boost::asio::awaitable<void> sleep(Duration duration);
    void startHeartbeat(SocketPtr socket, Channel channel);
    boost::asio::awaitable<void> heartbeat(SocketPtr socket, Channel channel);
    void close(Channel channel);
    void finish(std::exception_ptr error);
    /// The steps of end() before the teardown, which end() runs whatever happens.
    boost::asio::awaitable<void> endSteps(bool controlWasUp);
    void emit(HostEvent::Value event);
    /// Starts a task whose only owner is this actor (kept until finished, then cancelled).
    void spawnOwned(boost::asio::awaitable<void> task);
    /// Arms a timer that cancels `socket` when `limit` passes; cancel the timer to disarm.
    /// A plain timer callback, not a task: it runs once per send on the media path.
    std::unique_ptr<ContinuousTimer> armWatchdog(const SocketPtr& socket, Duration limit);
    boost::asio::awaitable<void> invalidateAfterLifecycle();

    // Sharing.
    void stopMedia();
    bool mediaLive(std::int64_t generation) const;
    /// sendState that never throws: on failure it cancels `control`, so that the run loop
    /// reconnects, and returns false.
    boost::asio::awaitable<bool> sendStateOrDrop(SocketPtr control, std::optional<std::string> warning,
                                                 std::optional<wire::CaptureQuality> quality);
    boost::asio::awaitable<void> sendState(SocketPtr socket, std::optional<std::string> warning,
                                           std::optional<wire::CaptureQuality> quality);
    /// Waits until a snapshot confirms the announced sharing state; throws Cancelled
    /// when the media generation moves on and a timeout when no confirmation comes.
    boost::asio::awaitable<void> awaitSharingConfirmed(std::int64_t generation);

    boost::asio::any_io_executor strand_;
    ConnectionTimings timings_;
    bool pointer_;
    bool control_;  // ConnectionOptions::control
    // The grant the next "state" carries (remote control); false again when sharing stops,
    // the server ends the grant or the control channel is lost.
    bool controlGranted_ = false;
    static bool isControlType(std::string_view type) {
        return type == wire::typeControlRequest || type == wire::typeInput || type == wire::typeControlEnd;
    }
    bool declareOpus_;  // ConnectionOptions::opusAudio
    std::shared_ptr<EventStream<HostEvent>> events_;
    ServerAddress address_;
    NetClient http_;
    std::string clientId_;
    std::optional<std::string> deviceToken_;
    std::optional<SessionCredentials> credentials_;
    std::optional<SessionExpiry> expiry_;
    // The server's clock (serverNow, ms since the epoch) less ContinuousClock in ms; unknown
    // until the first snapshot of the current control channel.
    std::optional<std::int64_t> serverClockOffsetMs_;

    Phase phase_ = Phase::idle;
    /// The server confirmed the end of the session (or there was none to end).
    bool endConfirmed_ = false;
    /// Wakes coroutines waiting for a change of the phase, a snapshot or the media generation.
    AsyncSignal changed_;
    TaskHandle lifecycle_;
    std::array<ChannelSlot, channelCount> channels_;

    // Chat: sent but unacknowledged, and every identifier already reported.
    std::vector<PendingMessage> pending_;
    std::set<std::string> seen_;

    Sharing sharing_;
    std::string audioRevision_;
    Clock::time_point stateSentAt_ = Clock::time_point::min();
    std::int64_t captureAttempt_ = 0;
    std::optional<std::int64_t> pendingCaptureAttempt_;
    MediaChannels media_{*this};

    // The rate controller and what it steers (the video encoder, through steering_).
    void linkReport(const LinkReport& report);
    void resetRate();
    bool linkReports_ = true;
    std::shared_ptr<VideoSteering> steering_ = std::make_shared<VideoSteering>();
    RateController rate_;
    std::optional<std::chrono::steady_clock::time_point> lastLinkReport_;
    bool linkLowered_ = false;

    // Tasks without a channel (failure reports, the client invalidation after
    // finishing); pruned as they complete.
    std::vector<TaskHandle> owned_;
};

// ---- Templates used by several implementation files --------------------------------

/// Runs `operation` bounded by a watchdog that cancels `socket` when `limit` passes; a
/// time-out shows up as the operation's own failure.
template <class T>
boost::asio::awaitable<T> ConnectionActor::timed(SocketPtr socket, Duration limit,
                                                 boost::asio::awaitable<T> operation) {
    const std::unique_ptr<ContinuousTimer> watchdog = armWatchdog(socket, limit);
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            watchdog->cancel();
        } else {
            T result = co_await std::move(operation);
            watchdog->cancel();
            co_return result;
        }
    } catch (...) {
        watchdog->cancel();
        throw;
    }
}

}  // namespace vantorel
