#include "server/OutgoingQueue.h"

namespace vantorel::server {

OutgoingQueue::OutgoingQueue(std::size_t maxText, std::size_t videoLimit, std::size_t audioLimit,
                             std::shared_ptr<BufferPool> pool)
    : maxText_(maxText), videoLimit_(videoLimit), audioLimit_(audioLimit), pool_(std::move(pool)) {}

bool OutgoingQueue::pushText(std::string json) {
  if (closing()) return true;
  if (text_.size() >= maxText_) return false;
  text_.push_back(std::move(json));
  return true;
}

void OutgoingQueue::recycle(Bytes&& bytes) {
  if (pool_) pool_->give(std::move(bytes));
}

void OutgoingQueue::dropVideo() {
  stats_.videoDropped += video_.size();
  for (auto& frame : video_) recycle(std::move(frame));
  video_.clear();
}

void OutgoingQueue::pushVideo(Bytes frame, bool keyframe) {
  if (closing()) {
    recycle(std::move(frame));
    return;
  }
  if (keyframe) {
    dropVideo();
    needKeyframe_ = false;
    video_.push_back(std::move(frame));
    return;
  }
  if (needKeyframe_) {
    ++stats_.videoDropped;
    recycle(std::move(frame));
    return;
  }
  if (video_.size() >= videoLimit_) {
    dropVideo();
    needKeyframe_ = true;
    ++stats_.videoDropped;
    recycle(std::move(frame));
    return;
  }
  video_.push_back(std::move(frame));
}

void OutgoingQueue::pushAudio(Bytes packet) {
  if (closing()) {
    recycle(std::move(packet));
    return;
  }
  while (audio_.size() >= audioLimit_ && !audio_.empty()) {
    recycle(std::move(audio_.front()));
    audio_.pop_front();
    ++stats_.audioDropped;
  }
  audio_.push_back(std::move(packet));
}

void OutgoingQueue::restartVideo() {
  dropVideo();
  needKeyframe_ = true;
}

void OutgoingQueue::pushClose(std::uint16_t code, std::string reason) {
  if (closing()) return;
  close_ = Close{code, std::move(reason)};
  dropVideo();
  for (auto& packet : audio_) recycle(std::move(packet));
  audio_.clear();
}

std::optional<OutgoingQueue::Item> OutgoingQueue::pop() {
  if (closed_) return std::nullopt;
  if (!text_.empty()) {
    Item item = Text{std::move(text_.front())};
    text_.pop_front();
    return item;
  }
  if (close_) {
    Item item = std::move(*close_);
    close_.reset();
    closed_ = true;
    return item;
  }
  if (!audio_.empty()) {
    Item item = Binary{std::move(audio_.front())};
    audio_.pop_front();
    ++stats_.audioSent;
    return item;
  }
  if (!video_.empty()) {
    Item item = Binary{std::move(video_.front())};
    video_.pop_front();
    ++stats_.videoSent;
    return item;
  }
  return std::nullopt;
}

bool OutgoingQueue::empty() const {
  return closed_ || (text_.empty() && !close_ && audio_.empty() && video_.empty());
}

}  // namespace vantorel::server
