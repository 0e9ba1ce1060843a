#pragma once
// HostConnection: the client of the session server for one session. It creates the
// session over HTTPS, keeps the control channel ("control") open across network
// failures, carries chat, sends media on the "video" and "audio" channels, and reports
// everything as HostEvents on one stream that always ends with `Ended`.
//
// Threads: the connection is an actor on a strand of `networkExecutor` (the network
// io_context's thread in the app). Every awaitable operation may be awaited from any
// executor: it runs on the strand and resumes the caller on the caller's executor.
// submitVideo/submitAudio never block and may be called from any thread.
// Ownership: the application owns it (one per session, never reused). Destroying it
// cancels the session's work (like cancel()) and lets the event stream finish; the
// stream itself may outlive the connection.

#include "core/account/DesktopAccount.h"
#include "core/connection/ConnectionOptions.h"
#include "core/connection/EventStream.h"
#include "core/connection/HostEvent.h"
#include "core/models/AudioAvailability.h"
#include "core/models/AudioSource.h"
#include "core/models/Bytes.h"
#include "core/models/CaptureStartResult.h"
#include "core/models/ContinuousClock.h"
#include "core/models/VideoSteering.h"
#include "core/wire/MessageKind.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

class ConnectionActor;

class HostConnection {
public:
    /// Throws CoreError::invalidServer() for an invalid server address. Sends nothing.
    HostConnection(boost::asio::any_io_executor networkExecutor, std::string_view server,
                   ConnectionOptions options = {});
    ~HostConnection();

    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    /// The event stream (one consumer): `co_await events()->next()` until it gives nullopt.
    std::shared_ptr<EventStream<HostEvent>> events() const { return events_; }

    /// Stores the device token (even when already running or finished), then start().
    boost::asio::awaitable<void> start(std::string deviceToken);
    /// Starts the run loop once; does nothing when running or finished. Returns at once.
    boost::asio::awaitable<void> start();

    /// Queues a chat message and returns its identifier. Fails with
    /// CoreError::disconnected, pendingLimit or invalidMessage.
    boost::asio::awaitable<std::string> sendMessage(std::string text, MessageKind kind);

    /// Starts or changes sharing; returns the audio sources actually transmitted.
    boost::asio::awaitable<AudioAvailability> setSharing(bool systemAudio, bool microphone, std::string revision);
    boost::asio::awaitable<std::optional<std::int64_t>> beginCaptureAttempt();
    boost::asio::awaitable<void> reportCapture(CaptureStartResult result, std::int64_t attempt);
    boost::asio::awaitable<void> audioFailed(std::optional<AudioSource> source, std::string message,
                                             std::optional<std::string> revision);

    /// Remote control (ConnectionOptions::control): grants control to the helper who asked, or
    /// takes it back / refuses it, by a "state" carrying `control`. A grant fails with
    /// CoreError::disconnected unless the control channel is up and the screen is shared; a
    /// grant also ends by itself when sharing stops, the server ends it (HostEvent::Control
    /// with wire::ControlEnd) or the control channel is lost (HostEvent::Connection
    /// reconnecting). Without the option it does nothing.
    boost::asio::awaitable<void> setControl(bool granted);

    /// Hands one H.264 Annex B access unit over; dropped unless the helper subscribed.
    /// Call from any thread (the encoder's, in the app). At most `maxVideoHandOffs` units
    /// (a quarter of a second at 30 fps) wait for the connection's strand at once: a unit
    /// beyond that is dropped, and the connection then restarts its video at the next key
    /// frame, so a stalled network thread never piles up frames (at most 16 MiB) and the
    /// helper never gets a broken reference chain. The drop asks the encoder for that key
    /// frame at once (videoSteering()).
    void submitVideo(Bytes payload, ContinuousClock::time_point capturedAt);
    static constexpr int maxVideoHandOffs = 8;
    /// Units dropped so far because the strand was behind.
    std::uint64_t droppedVideoHandOffs() const;
    /// Units handed over that have not reached the strand yet.
    int waitingVideoHandOffs() const;
    /// Hands one audio packet over (source byte + PCM samples). Nothing bounds what waits
    /// for the strand: a producer that can outrun it uses deliverAudio.
    void submitAudio(Bytes payload, std::optional<std::string> revision, ContinuousClock::time_point capturedAt);
    /// The same as submitAudio, completing once the connection's strand has taken the packet:
    /// a producer that awaits it keeps its own queue as the only one between it and the
    /// connection (the model's 20-packet audio feed).
    boost::asio::awaitable<void> deliverAudio(Bytes payload, std::optional<std::string> revision,
                                              ContinuousClock::time_point capturedAt);

    /// What the video encoder follows: the rate controller's target, key frame requests after
    /// a unit was dropped, and the units waiting to be sent. Thread-safe, shared.
    std::shared_ptr<VideoSteering> videoSteering() const;

    /// Exchanges the browser sign-in's one-time code for a device token, over this
    /// connection's client (AccountClient::exchangeDeviceCode).
    boost::asio::awaitable<std::string> exchangeDeviceCode(std::string code, std::string verifier);
    /// The account a device token belongs to; none when the server does not accept the
    /// token (AccountClient::account).
    boost::asio::awaitable<std::optional<DesktopAccount>> account(std::string token);

    /// Ends the session on the server; true when the server confirmed it.
    boost::asio::awaitable<bool> end();
    /// Stops everything without telling the server.
    boost::asio::awaitable<void> cancel();
    /// Stops media and tells the server nothing is shared.
    boost::asio::awaitable<void> pause();

private:
    template <class T>
    boost::asio::awaitable<T> onStrand(boost::asio::awaitable<T> operation);

    struct VideoHandOff;

    std::shared_ptr<EventStream<HostEvent>> events_;
    std::shared_ptr<ConnectionActor> actor_;
    std::shared_ptr<VideoHandOff> videoHandOff_;
};

}  // namespace vantorel
