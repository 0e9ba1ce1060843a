#pragma once
// MediaChannels: the "video" and "audio" channels of a connection - which payloads
// are admitted, the outgoing queues, opening a channel once for everyone who needs it,
// each channel's sender and receiver, reopening the video channel after a failure, and
// stopping everything at once by moving to a new media generation. Every task
// captures the generation and its socket and ends without side effects once either
// changed.
// Part of ConnectionActor (a member of it, on its strand); its tasks keep the actor
// alive and use the actor's channels, opening and finishing.

#include "core/connection/ConnectionTimings.h"
#include "core/models/Bytes.h"
#include "core/models/ContinuousClock.h"
#include "core/models/MediaBuffer.h"
#include "core/wire/Channel.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace vantorel {

class ConnectionActor;
class WebSocket;
struct SessionSnapshot;

class MediaChannels {
public:
    using Clock = ContinuousClock;

    explicit MediaChannels(ConnectionActor& actor) : actor_(actor) {}

    MediaChannels(const MediaChannels&) = delete;
    MediaChannels& operator=(const MediaChannels&) = delete;

    /// Queues a video unit when the helper watches and the video channel runs.
    /// `afterGap`: units before this one were dropped; restart at a key frame.
    void submitVideo(Bytes payload, Clock::time_point capturedAt, bool afterGap);
    /// Queues an audio packet of the current revision and an active source; an Opus
    /// packet only while the helper decodes Opus (SessionSnapshot::helperOpusAudio).
    void submitAudio(Bytes payload, const std::optional<std::string>& revision, Clock::time_point capturedAt);

    /// Follows the helper's presence and video subscription in a snapshot; a change
    /// drops what was queued for the old state.
    void follow(const SessionSnapshot& snapshot);
    /// The control channel was lost: the helper's state is unknown until the next snapshot.
    void forgetHelper();

    std::int64_t generation() const { return generation_; }
    /// Ends every media task and channel of the current generation and empties the queues.
    void stop();
    void clearAudio() { buffer_.audio.clear(); }
    /// Drops queued packets of `source` (all when none).
    void dropAudio(std::optional<std::uint8_t> source);

    /// Opens `channel` for `generation`, or waits for the opening already under way;
    /// returns at once when it is open. Throws the opening's failure.
    boost::asio::awaitable<void> ensure(Channel channel, std::int64_t generation);

private:
    using SocketPtr = std::shared_ptr<WebSocket>;
    using Duration = ConnectionTimings::Duration;

    bool live(std::int64_t generation) const;
    void restartVideo();
    void wake(Channel channel);
    boost::asio::awaitable<void> openChannel(Channel channel, std::int64_t generation);
    void launch(SocketPtr socket, Channel channel, std::int64_t generation);
    boost::asio::awaitable<void> sender(SocketPtr socket, Channel channel, std::int64_t generation);
    boost::asio::awaitable<void> receiver(SocketPtr socket, Channel channel, std::int64_t generation);
    /// Reports from a task of its own, so that the failing task has ended first.
    boost::asio::awaitable<void> reportFailure(std::exception_ptr error, Channel channel, SocketPtr socket,
                                               std::int64_t generation);
    void failed(std::exception_ptr error, Channel channel, const SocketPtr& socket, std::int64_t generation);
    boost::asio::awaitable<void> reopenVideo(std::int64_t generation);

    ConnectionActor& actor_;
    MediaBuffer buffer_;
    /// The capture instant of each unit in buffer_.video, by its bytes (a unit keeps them
    /// while it moves).
    std::vector<std::pair<const std::uint8_t*, Clock::time_point>> videoInstants_;
    std::int64_t generation_ = 0;
    bool helperConnected_ = false;
    bool helperOpus_ = false;  // the latest snapshot says the helper decodes Opus sound
    /// The generation the helper's page watches (0: watching, generation unknown).
    std::optional<std::int64_t> videoSubscription_;
    Clock::time_point videoSince_ = Clock::now();
    Clock::time_point audioSince_ = Clock::now();
};

}  // namespace vantorel
