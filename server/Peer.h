// One authenticated WebSocket as the room sees it: a host channel or the
// helper. The room queues texts and media on it and closes it; the socket's
// own coroutines do the writing. Every method may be called from any thread
// (the room calls them under its own lock, from whichever socket's strand it
// is serving), so implementations lock their own state and must not call back
// into the room; a snapshot maker is called later, with none of the peer's
// locks held, since it takes the room's. Peers are shared: the room holds the
// ones registered in it, the socket's coroutines hold themselves until they end.
#pragma once

#include "core/models/Bytes.h"
#include "server/BufferPool.h"
#include "server/MediaStats.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantorel::server {

class Peer {
public:
    virtual ~Peer() = default;

    // Queues one JSON text message. A peer whose text queue overflows is closed
    // with 1001 (going away): it reconnects and gets a fresh snapshot.
    virtual void sendText(std::string json) = 0;
    // Queues a snapshot (or status) whose text `make` builds when it is about to
    // be written ("" sends nothing). At most one waits per peer: while one does,
    // a newer call takes its place in the queue, so a flood of changes costs one
    // message, and that one is current.
    virtual void sendSnapshot(std::function<std::string()> make) = 0;
    // Relayed media for a helper (first byte: 1 video, 2 audio).
    virtual void sendVideo(Bytes frame, bool keyframe) = 0;
    virtual void sendAudio(Bytes packet) = 0;
    // Drops queued video and waits for the next key frame (new subscription).
    virtual void restartVideo() = 0;
    // Relayed buffers go back to these pools once written or dropped.
    virtual void usePools(std::shared_ptr<BufferPool> video, std::shared_ptr<BufferPool> audio) = 0;
    // Sends the queued texts, then a close frame with `code` and `reason`.
    virtual void close(std::uint16_t code, std::string reason) = 0;
    // The last time anything (a message, a ping or a pong) arrived.
    virtual std::chrono::steady_clock::time_point lastHeard() const = 0;
    // A short label for the log ("host/control", "helper").
    virtual const std::string& label() const = 0;
    // What went to a helper and what was dropped (all zero for a host channel).
    virtual HelperMediaStats mediaStats() const { return {}; }
};

}  // namespace vantorel::server
