#include "server/OutgoingQueue.h"

#include "core/models/LatencyRule.h"
#include "server/Metrics.h"

namespace vantorel::server {

OutgoingQueue::OutgoingQueue(Limits limits) : limits_(limits) {}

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

void OutgoingQueue::recycle(Bytes&& bytes, Media media) {
    auto& pool = media == Media::video ? videoPool_ : audioPool_;
    if (pool) pool->give(std::move(bytes));
}

void OutgoingQueue::dropVideo() {
    stats_.videoDropped += video_.size();
    for (auto& frame : video_) recycle(std::move(frame.bytes), Media::video);
    video_.clear();
    videoBytes_ = 0;
}

void OutgoingQueue::pushVideo(Bytes frame, bool keyframe) {
    if (closing()) {
        recycle(std::move(frame), Media::video);
        return;
    }
    const bool overBudget = videoBytes_ + frame.size() > limits_.videoBytes;
    const bool full = video_.size() >= limits_.video || overBudget;
    const auto now = std::chrono::steady_clock::now();
    switch (videoQueueStep(keyframe, needKeyframe_, full)) {
    case VideoQueueStep::replace:
        metrics().framesDropped(DropReason::superseded, video_.size());
        dropVideo();
        needKeyframe_ = false;
        videoBytes_ = frame.size();
        video_.push_back(Queued{std::move(frame), now});
        break;
    case VideoQueueStep::append:
        videoBytes_ += frame.size();
        video_.push_back(Queued{std::move(frame), now});
        break;
    case VideoQueueStep::restart:
        metrics().framesDropped(overBudget ? DropReason::queueBudget : DropReason::helperBehind, video_.size() + 1);
        dropVideo();
        needKeyframe_ = true;
        ++stats_.videoDropped;
        recycle(std::move(frame), Media::video);
        break;
    case VideoQueueStep::drop:
        metrics().framesDropped(DropReason::helperBehind);
        ++stats_.videoDropped;
        recycle(std::move(frame), Media::video);
        break;
    }
}

void OutgoingQueue::pushAudio(Bytes packet) {
    if (closing()) {
        recycle(std::move(packet), Media::audio);
        return;
    }
    while (audio_.size() >= limits_.audio && !audio_.empty()) {
        recycle(std::move(audio_.front().bytes), Media::audio);
        audio_.pop_front();
        ++stats_.audioDropped;
        metrics().framesDropped(DropReason::helperBehind);
    }
    audio_.push_back(Queued{std::move(packet), std::chrono::steady_clock::now()});
}

void OutgoingQueue::restartVideo() {
    metrics().framesDropped(DropReason::superseded, video_.size());
    dropVideo();
    needKeyframe_ = true;
}

void OutgoingQueue::pushClose(std::uint16_t code, std::string reason) {
    if (closing()) return;
    close_ = Close{code, std::move(reason)};
    metrics().framesDropped(DropReason::superseded, video_.size() + audio_.size());
    dropVideo();
    for (auto& packet : audio_) recycle(std::move(packet.bytes), Media::audio);
    audio_.clear();
}

std::optional<OutgoingQueue::Item> OutgoingQueue::pop() {
    if (closed_) return std::nullopt;
    if (!text_.empty()) {
        TextEntry entry = std::move(text_.front());
        text_.pop_front();
        if (entry.snapshot) {
            auto make = std::move(snapshot_);
            snapshot_ = nullptr;
            return Snapshot{std::move(make)};
        }
        textBytes_ -= entry.json.size();
        return Text{std::move(entry.json)};
    }
    if (close_) {
        Item item = std::move(*close_);
        close_.reset();
        closed_ = true;
        return item;
    }
    if (!audio_.empty()) {
        Item item = Binary{std::move(audio_.front().bytes), Media::audio, audio_.front().at};
        audio_.pop_front();
        ++stats_.audioSent;
        return item;
    }
    if (!video_.empty()) {
        videoBytes_ -= video_.front().bytes.size();
        Item item = Binary{std::move(video_.front().bytes), Media::video, video_.front().at};
        video_.pop_front();
        ++stats_.videoSent;
        return item;
    }
    return std::nullopt;
}

bool OutgoingQueue::empty() const { return closed_ || (text_.empty() && !close_ && audio_.empty() && video_.empty()); }

}  // namespace vantorel::server
