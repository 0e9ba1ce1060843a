// What waits to be written to one WebSocket: control texts (never dropped,
// bounded in count and bytes), at most one snapshot (made when its turn
// comes, so it is always current and a newer request never queues another),
// and for a helper the relayed video and audio. Latency stays bounded: when
// video backs up (in frames, bytes, or the age of the oldest waiting frame)
// the queue restarts at the next key frame, and beyond the audio limit the
// oldest packet goes. Plain value, not thread-safe: its socket guards it with
// a lock of its own.
#pragma once

#include "core/models/Bytes.h"
#include "server/BufferPool.h"
#include "server/MediaStats.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vantorel::server {

class OutgoingQueue {
public:
    struct Limits {
        std::size_t texts = 256;
        std::size_t textBytes = 4 * 1024 * 1024;
        std::size_t video = 3;
        std::size_t videoBytes = 6 * 1024 * 1024;
        std::size_t audio = 20;
        // A delta waiting longer than this (or finding the oldest waiting frame
        // older) restarts the stream at the next key frame; zero: no age bound.
        std::chrono::milliseconds videoAge{0};
    };
    using Clock = std::chrono::steady_clock;
    enum class Media { video, audio };

    struct Text {
        std::string json;
    };
    struct Binary {
        Bytes bytes;
        Media media = Media::video;
        Clock::time_point queuedAt{};  // when it was pushed
    };
    struct Close {
        std::uint16_t code;
        std::string reason;
    };
    // Makes a snapshot's text when it is about to be written; "" sends nothing.
    using SnapshotMaker = std::function<std::string()>;
    // A snapshot's turn: the writer makes it (outside any lock of its own,
    // since the maker reads the room).
    struct Snapshot {
        SnapshotMaker make;
    };
    using Item = std::variant<Text, Snapshot, Binary, Close>;

    struct Stats {
        std::uint64_t videoSent = 0;
        std::uint64_t videoDropped = 0;  // every reason below
        std::uint64_t audioSent = 0;
        std::uint64_t audioDropped = 0;
        std::uint64_t snapshotsMerged = 0;
        std::uint64_t videoBytesSent = 0;
        std::uint64_t audioBytesSent = 0;
        VideoDrops videoDrops;
        std::uint64_t restarts = 0;
    };

    explicit OutgoingQueue(Limits limits);

    // False when the texts already waiting reach the count or byte limit (the
    // reader is too slow to keep a control channel: the caller closes the
    // socket).
    bool pushText(std::string json);
    // Queues a snapshot behind the texts waiting now. While one waits, a newer
    // request only replaces its maker and keeps its place.
    void pushSnapshot(SnapshotMaker make);
    // A key frame replaces every queued video frame. A delta is dropped while no
    // key frame has been queued since the last restart, and when `video` frames
    // or `videoBytes` already wait, or the oldest waiting frame has waited
    // longer than `videoAge` (which restarts the stream at the next key frame).
    void pushVideo(Bytes frame, bool keyframe, Clock::time_point now = Clock::now());
    void pushAudio(Bytes packet);
    // Drops queued video and waits for the next key frame.
    void restartVideo();
    // After the close item nothing more is accepted or handed out.
    void pushClose(std::uint16_t code, std::string reason);

    // Texts (and the snapshot in its place, still to be made) first, then
    // audio, then video; the close item once texts are out. A delta whose turn
    // comes after it waited longer than `videoAge` restarts the stream instead
    // (a key frame too: the next one, fresh, goes out as soon as it comes).
    std::optional<Item> pop(Clock::time_point now = Clock::now());
    // Relayed buffers go back to these pools once written or dropped: video and
    // audio apart, so a small audio packet never holds a video-sized buffer.
    void usePools(std::shared_ptr<BufferPool> video, std::shared_ptr<BufferPool> audio);
    // Returns a written binary buffer to its pool.
    void recycle(Bytes&& bytes, Media media);

    bool empty() const;
    bool closing() const { return close_.has_value() || closed_; }
    const Stats& stats() const { return stats_; }
    std::size_t queuedVideo() const { return video_.size(); }
    std::size_t queuedVideoBytes() const { return videoBytes_; }
    // When the oldest waiting video frame was queued; nothing when none waits.
    std::optional<Clock::time_point> oldestVideo() const;
    std::size_t queuedAudio() const { return audio_.size(); }
    std::size_t queuedTextBytes() const { return textBytes_; }
    bool snapshotWaiting() const { return static_cast<bool>(snapshot_); }
    bool waitingForKeyframe() const { return needKeyframe_; }

private:
    struct TextEntry {
        std::string json;
        bool snapshot = false;  // the place of the waiting snapshot
    };
    // Relayed media with the time it was pushed (for the age bound and the queue-delay metric).
    struct Queued {
        Bytes bytes;
        Clock::time_point queuedAt;
    };
    // Drops every queued frame, counted under `reason`.
    void dropVideo(std::uint64_t VideoDrops::*reason);
    void restart(std::uint64_t VideoDrops::*reason);

    Limits limits_;
    std::shared_ptr<BufferPool> videoPool_;
    std::shared_ptr<BufferPool> audioPool_;
    std::deque<TextEntry> text_;
    std::size_t textBytes_ = 0;
    SnapshotMaker snapshot_;
    std::deque<Queued> video_;
    std::size_t videoBytes_ = 0;
    std::deque<Queued> audio_;
    bool needKeyframe_ = true;
    std::optional<Close> close_;
    bool closed_ = false;
    Stats stats_;
};

}  // namespace vantorel::server
