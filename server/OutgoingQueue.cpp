/*
 * Holds what waits to be written to one receiver and decides what is given up when it falls
 * behind. The push methods fill separate text, audio and video queues; pop() hands out one item at
 * a time, text before a pending close, then audio, then video. Text over its limits is refused,
 * audio loses its oldest packets, and video is dropped as a whole queue, after which needKeyframe_
 * is set. No method takes a lock, so pushes and pops must not overlap.
 */
#include "server/OutgoingQueue.h"

#include "core/models/LatencyRule.h"
#include "server/Metrics.h"

namespace vantorel::server {

OutgoingQueue::OutgoingQueue(Limits limits) : limits_(limits) {}

// False means the text was refused and the queue is unchanged. During a close the text is
// discarded but true is returned, so the caller does not take it for an overflow.
bool OutgoingQueue::pushText(std::string json) {
    if (closing()) return true;
    // A text larger than the budget alone still goes when nothing else waits.
    if (text_.size() >= limits_.texts || (textBytes_ > 0 && textBytes_ + json.size() > limits_.textBytes)) {
        return false;
    }
    textBytes_ += json.size();
    text_.push_back(TextEntry{std::move(json), false});
    return true;
}

// At most one snapshot waits. A later one replaces the maker but keeps the earlier place in the
// text queue: pushing A, a text, then B yields B, then the text. The maker is not called here;
// pop() passes it on.
void OutgoingQueue::pushSnapshot(SnapshotMaker make) {
    if (closing() || !make) return;
    if (snapshot_) {
        ++stats_.snapshotsMerged;
    } else {
        text_.push_back(TextEntry{{}, true});
    }
    snapshot_ = std::move(make);
}

void OutgoingQueue::usePools(std::shared_ptr<BufferPool> video, std::shared_ptr<BufferPool> audio) {
    videoPool_ = std::move(video);
    audioPool_ = std::move(audio);
}

// Without a pool the bytes are not moved from and stay with the caller, which lets them go in the
// usual way.
void OutgoingQueue::recycle(Bytes&& bytes, Media media) {
    auto& pool = media == Media::video ? videoPool_ : audioPool_;
    if (pool) pool->give(std::move(bytes));
}

// The reason selects the counter raised beside the total. Callers report to metrics() before
// calling, because video_.size() is 0 afterwards.
void OutgoingQueue::dropVideo(std::uint64_t VideoDrops::*reason) {
    stats_.videoDropped += video_.size();
    stats_.videoDrops.*reason += video_.size();
    for (auto& entry : video_) recycle(std::move(entry.bytes), Media::video);
    video_.clear();
    videoBytes_ = 0;
}

void OutgoingQueue::restart(std::uint64_t VideoDrops::*reason) {
    dropVideo(reason);
    needKeyframe_ = true;
    ++stats_.restarts;
}

void OutgoingQueue::pushVideo(Bytes frame, bool keyframe, Clock::time_point now) {
    if (closing()) {
        recycle(std::move(frame), Media::video);
        return;
    }
    // The incoming frame counts too: with a budget of 1000 bytes and 800 waiting, a frame of 300
    // is over. A frame larger than the whole budget is over it even when the queue is empty.
    const bool overBudget = videoBytes_ + frame.size() > limits_.videoBytes;
    const bool crowded = video_.size() >= limits_.video || overBudget;
    // The front frame is the oldest, so it alone decides. An age limit of zero turns the test off.
    const bool stale =
        limits_.videoAge.count() > 0 && !video_.empty() && now - video_.front().queuedAt > limits_.videoAge;
    switch (videoQueueStep(keyframe, needKeyframe_, crowded || stale)) {
    case VideoQueueStep::replace:
        metrics().framesDropped(DropReason::superseded, video_.size());
        dropVideo(&VideoDrops::replaced);
        needKeyframe_ = false;
        // Set rather than added, since dropVideo() has just brought the total to 0. The size is
        // read before the frame is moved away.
        videoBytes_ = frame.size();
        video_.push_back(Queued{std::move(frame), now});
        break;
    case VideoQueueStep::append:
        videoBytes_ += frame.size();
        video_.push_back(Queued{std::move(frame), now});
        break;
    case VideoQueueStep::restart: {
        const auto reason = crowded ? &VideoDrops::full : &VideoDrops::age;
        // The incoming frame is lost with the queue, hence the 1: with three frames waiting, four
        // are reported. restart() counts just the three, so the statistics add the fourth
        // separately below.
        metrics().framesDropped(overBudget ? DropReason::queueBudget : DropReason::helperBehind, video_.size() + 1);
        restart(reason);
        ++stats_.videoDropped;
        ++(stats_.videoDrops.*reason);
        recycle(std::move(frame), Media::video);
        break;
    }
    case VideoQueueStep::drop:
        metrics().framesDropped(DropReason::helperBehind);
        ++stats_.videoDropped;
        ++stats_.videoDrops.noReference;
        recycle(std::move(frame), Media::video);
        break;
    }
}

std::optional<OutgoingQueue::Clock::time_point> OutgoingQueue::oldestVideo() const {
    if (video_.empty()) return std::nullopt;
    return video_.front().queuedAt;
}

void OutgoingQueue::pushAudio(Bytes packet) {
    if (closing()) {
        recycle(std::move(packet), Media::audio);
        return;
    }
    // The oldest packets go first, so the newest sound is kept. The empty() test matters for a
    // limit of 0: the loop then stops at an empty queue and the new packet is still queued.
    while (audio_.size() >= limits_.audio && !audio_.empty()) {
        recycle(std::move(audio_.front().bytes), Media::audio);
        audio_.pop_front();
        ++stats_.audioDropped;
        metrics().framesDropped(DropReason::helperBehind);
    }
    audio_.push_back(Queued{std::move(packet), Clock::now()});
}

// Unlike restart(), this does not raise stats_.restarts.
void OutgoingQueue::restartVideo() {
    metrics().framesDropped(DropReason::superseded, video_.size());
    dropVideo(&VideoDrops::noReference);
    needKeyframe_ = true;
}

// Queued texts are left in place and still go out before the close; waiting sound and pictures are
// given up.
void OutgoingQueue::pushClose(std::uint16_t code, std::string reason) {
    if (closing()) return;
    close_ = Close{code, std::move(reason)};
    metrics().framesDropped(DropReason::superseded, video_.size() + audio_.size());
    dropVideo(&VideoDrops::noReference);
    for (auto& packet : audio_) recycle(std::move(packet.bytes), Media::audio);
    audio_.clear();
}

std::optional<OutgoingQueue::Item> OutgoingQueue::pop(Clock::time_point now) {
    if (closed_) return std::nullopt;
    if (!text_.empty()) {
        TextEntry entry = std::move(text_.front());
        text_.pop_front();
        if (entry.snapshot) {
            auto make = std::move(snapshot_);
            // A moved-from maker is not sure to test as empty. If it still looked set, the next
            // pushSnapshot() would count a merge and add no entry, and that snapshot would never
            // be sent.
            snapshot_ = nullptr;
            return Snapshot{std::move(make)};
        }
        textBytes_ -= entry.json.size();
        return Text{std::move(entry.json)};
    }
    // Reached once no text is left. From here closed_ makes pop() return nothing and empty()
    // return true.
    if (close_) {
        Item item = std::move(*close_);
        close_.reset();
        closed_ = true;
        return item;
    }
    if (!audio_.empty()) {
        stats_.audioBytesSent += audio_.front().bytes.size();
        Item item = Binary{std::move(audio_.front().bytes), Media::audio, audio_.front().queuedAt};
        audio_.pop_front();
        ++stats_.audioSent;
        return item;
    }
    // Tested here as well as in pushVideo() because frames also age while no new one arrives. With
    // a limit of 500 ms and a front frame queued 600 ms ago, the whole queue goes.
    if (!video_.empty() && limits_.videoAge.count() > 0 && now - video_.front().queuedAt > limits_.videoAge) {
        // Too late to be worth the link's time, a key frame included: the writer
        // waits for the next key frame, which goes out as soon as it comes.
        metrics().framesDropped(DropReason::helperBehind, video_.size());
        restart(&VideoDrops::age);
    }
    if (!video_.empty()) {
        videoBytes_ -= video_.front().bytes.size();
        stats_.videoBytesSent += video_.front().bytes.size();
        Item item = Binary{std::move(video_.front().bytes), Media::video, video_.front().queuedAt};
        video_.pop_front();
        ++stats_.videoSent;
        return item;
    }
    return std::nullopt;
}

// False does not promise an item: if just overdue video waits, pop() drops it and returns nothing.
bool OutgoingQueue::empty() const { return closed_ || (text_.empty() && !close_ && audio_.empty() && video_.empty()); }

}  // namespace vantorel::server
