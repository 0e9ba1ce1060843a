#pragma once
// ChannelSlot: everything the connection holds for one channel - its socket and the
// tasks that work on it. Closing a channel cancels all of them and empties the slot.
// Owned by the connection's actor; touched on its strand only.

#include "core/async/TaskHandle.h"
#include "core/models/ContinuousTimer.h"

#include <memory>
#include <vector>

namespace vantorel {

class WebSocket;

struct ChannelSlot {
    /// The socket being opened or open; tasks that find another here have gone stale.
    std::shared_ptr<WebSocket> socket;
    TaskHandle heartbeat;
    /// Opening or reopening a media channel; awaited by whoever needs it open.
    TaskHandle opener;
    /// A media channel's sender and receiver.
    std::vector<TaskHandle> tasks;
    /// Wakes the idle media sender as soon as a payload is queued.
    std::shared_ptr<ContinuousTimer> senderWake;
    /// The video channel's "ready" accepted timed video: each unit goes with its capture
    /// instant in the server's clock in front.
    bool timedVideo = false;
};

}  // namespace vantorel
