// AudioFeed: the queue between captured audio and the task that hands it to the connection.
// It holds at most 20 packets; when full it refuses a new packet and keeps those queued, so
// sound is stopped rather than delayed when sending falls behind. finish() ends it: the
// consumer still takes what is queued, then gets none.
//
// Thread affinity: the main executor only (offer, finish and next). One consumer. Shared by
// the model (producer) and its sending task (consumer).
#pragma once

#include "app/capture/sound/AudioPacket.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <deque>
#include <optional>

namespace vantorel {

class AudioFeed {
public:
    static constexpr std::size_t capacity = 20;

    explicit AudioFeed(const boost::asio::any_io_executor& executor);
    AudioFeed(const AudioFeed&) = delete;
    AudioFeed& operator=(const AudioFeed&) = delete;

    /// Queues a packet; false (nothing queued) when the feed is full or finished.
    bool offer(AudioPacket packet);
    /// Ends the feed; packets already queued are still taken.
    void finish();
    bool finished() const noexcept { return finished_; }
    std::size_t size() const noexcept { return queue_.size(); }

    /// The oldest packet, waiting for one; none once the feed is finished and empty. Throws
    /// operation_aborted when the awaiting task is cancelled.
    boost::asio::awaitable<std::optional<AudioPacket>> next();

private:
    std::deque<AudioPacket> queue_;
    bool finished_ = false;
    boost::asio::steady_timer wake_;
};

}  // namespace vantorel
