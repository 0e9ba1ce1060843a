#pragma once
// ConnectionActor: the state and algorithms behind HostConnection. All of it lives on
// one strand; every member function runs there (HostConnection hops onto the strand
// before calling in). Its tasks - the run loop, one heartbeat per channel, media
// senders, receivers and reopeners, watchdogs - are coroutines on the same strand,
// owned through TaskHandles, and they re-check `finished_`, the media generation and
// the registered socket after every suspension.
// Lifetime: shared; tasks hold it strongly, so HostConnection's destructor finishes
// it (cancelling every task) to let it go.

#include "core/account/DesktopAccount.h"
#include "core/connection/ConnectionOptions.h"
#include "core/connection/EventStream.h"
#include "core/connection/HostEvent.h"
#include "core/models/AudioAvailability.h"
#include "core/models/Bytes.h"
#include "core/models/CaptureStartResult.h"
#include "core/models/ContinuousClock.h"
#include "core/models/ContinuousTimer.h"
#include "core/models/CoreError.h"
#include "core/models/MediaBuffer.h"
#include "core/models/MessageKind.h"
#include "core/models/PendingMessage.h"
#include "core/models/ServerAddress.h"
#include "core/models/SessionCredentials.h"
#include "core/models/SessionExpiry.h"
#include "core/net/NetClient.h"
#include "core/net/TaskHandle.h"
#include "core/net/WebSocket.h"

#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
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
    void submitVideo(Bytes payload, Clock::time_point capturedAt, bool afterGap = false);
    void submitAudio(Bytes payload, const std::optional<std::string>& revision, Clock::time_point capturedAt);

    /// Finishes the connection without an error; for the owner's destructor.
    void shutdown() { finish(nullptr); }

private:
    using SocketPtr = std::shared_ptr<WebSocket>;
    using Duration = ConnectionTimings::Duration;

    // Lifecycle and control channel.
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<SocketPtr> open(std::string channel);
    boost::asio::awaitable<boost::json::object> read(SocketPtr socket);
    void handle(const boost::json::object& message);
    boost::asio::awaitable<void> sendObject(const boost::json::object& object, SocketPtr socket);
    boost::asio::awaitable<void> send(const PendingMessage& message, SocketPtr socket);
    std::optional<CoreError> rejectionOnClose(const WebSocket& socket) const;
    static bool isFatal(const std::exception_ptr& error);
    static bool endedByServer(const WebSocket& socket);
    SocketPtr registered(const std::string& channel) const;

    // Chat.
    void deliver(const ChatMessage& message);
    void acknowledge(const std::string& id);

    // Time, heartbeats and teardown.
    template <class T>
    boost::asio::awaitable<T> timed(SocketPtr socket, Duration limit, boost::asio::awaitable<T> operation);
    boost::asio::awaitable<void> sleep(Duration duration);
    void startHeartbeat(SocketPtr socket, std::string channel);
    void close(const std::string& channel);
    void finish(std::exception_ptr error);
    /// The steps of end() before the teardown, which end() runs whatever happens.
    boost::asio::awaitable<void> endSteps();
    void emit(HostEvent::Value event);
    /// Starts a task whose only owner is this actor (kept until finished, then cancelled).
    void spawnOwned(boost::asio::awaitable<void> task);
    /// Arms a timer that cancels `socket` when `limit` passes; cancel the timer to disarm.
    /// A plain timer callback, not a task: it runs once per send on the media path.
    std::unique_ptr<ContinuousTimer> armWatchdog(const SocketPtr& socket, Duration limit);

    // Media and sharing.
    void stopMedia();
    boost::asio::awaitable<void> ensureMedia(std::string channel, std::int64_t generation);
    boost::asio::awaitable<void> openMedia(std::string channel, std::int64_t generation);
    boost::asio::awaitable<void> reportMediaFailure(std::exception_ptr error, std::string channel, SocketPtr socket,
                                                    std::int64_t generation);
    boost::asio::awaitable<void> heartbeat(SocketPtr socket, std::string channel);
    boost::asio::awaitable<void> invalidateAfterLifecycle();
    void launchMedia(SocketPtr socket, const std::string& channel, std::int64_t generation);
    boost::asio::awaitable<void> mediaSender(SocketPtr socket, std::string channel, std::int64_t generation);
    boost::asio::awaitable<void> mediaReceiver(SocketPtr socket, std::string channel, std::int64_t generation);
    void mediaFailed(std::exception_ptr error, const std::string& channel, SocketPtr socket, std::int64_t generation);
    boost::asio::awaitable<void> reopenVideo(std::int64_t generation);
    void wakeSender(const std::string& channel);
    /// sendState that never throws: on failure it cancels `control`, so that the run loop
    /// reconnects, and returns false.
    boost::asio::awaitable<bool> sendStateOrDrop(SocketPtr control, std::optional<std::string> warning,
                                                 std::optional<boost::json::object> quality);
    boost::asio::awaitable<void> sendState(SocketPtr socket, std::optional<std::string> warning,
                                           std::optional<boost::json::object> quality);
    bool mediaLive(std::int64_t generation) const;

    boost::asio::any_io_executor strand_;
    ConnectionTimings timings_;
    std::shared_ptr<EventStream<HostEvent>> events_;
    ServerAddress address_;
    NetClient http_;
    std::string clientId_;
    std::optional<SessionCredentials> credentials_;
    std::optional<SessionExpiry> expiry_;
    TaskHandle lifecycle_;
    std::map<std::string, SocketPtr> sockets_;
    std::map<std::string, std::vector<TaskHandle>> mediaTasks_;
    std::map<std::string, TaskHandle> mediaOpen_;
    std::string audioRevision_;
    std::map<std::string, TaskHandle> heartbeatTasks_;
    MediaBuffer buffer_;
    std::vector<PendingMessage> pending_;
    std::set<std::string> seen_;
    bool connected_ = false;
    bool finished_ = false;
    std::int64_t mediaGeneration_ = 0;
    std::int64_t captureAttempt_ = 0;
    std::optional<std::int64_t> pendingCaptureAttempt_;
    bool helperConnected_ = false;
    std::optional<std::int64_t> videoSubscription_;
    Clock::time_point videoSince_ = Clock::now();
    Clock::time_point audioSince_ = Clock::now();
    bool sharing_ = false;
    bool systemAudio_ = false;
    bool microphone_ = false;
    std::optional<std::string> deviceToken_;
    bool confirmedSharing_ = false;
    Clock::time_point stateSentAt_ = Clock::time_point::min();
    bool ending_ = false;
    bool remoteEnded_ = false;

    // Tasks without a channel (watchdog-free helpers, mediaFailed reports, the
    // client invalidation after finishing); pruned as they complete.
    std::vector<TaskHandle> owned_;
    // Wakes an idle media sender as soon as a payload is queued (per channel).
    std::map<std::string, std::shared_ptr<ContinuousTimer>> senderWake_;
};


// ---- Templates used by several implementation files --------------------------------

/// Runs `operation` bounded by a watchdog that cancels `socket` when `limit` passes; a
/// time-out shows up as the operation's own failure.
template <class T>
boost::asio::awaitable<T> ConnectionActor::timed(SocketPtr socket, Duration limit, boost::asio::awaitable<T> operation) {
    const std::unique_ptr<ContinuousTimer> watchdog = armWatchdog(socket, limit);
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
            watchdog->cancel();
        } else {
            T result;
            result = co_await std::move(operation);
            watchdog->cancel();
            co_return result;
        }
    } catch (...) {
        watchdog->cancel();
        throw;
    }
}


}  // namespace vantorel
