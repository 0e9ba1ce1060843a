// What waits to be written to one WebSocket: control texts (never dropped,
// bounded), and for a helper the relayed video and audio. Latency stays
// bounded: when video backs up the queue restarts at the next key frame, and
// beyond the audio limit the oldest packet goes. Plain value; used on the
// network thread by the socket that owns it.
#pragma once

#include "core/models/Bytes.h"
#include "server/BufferPool.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vantorel::server {

class OutgoingQueue {
 public:
  struct Text {
    std::string json;
  };
  struct Binary {
    Bytes bytes;
  };
  struct Close {
    std::uint16_t code;
    std::string reason;
  };
  using Item = std::variant<Text, Binary, Close>;

  struct Stats {
    std::uint64_t videoSent = 0;
    std::uint64_t videoDropped = 0;
    std::uint64_t audioSent = 0;
    std::uint64_t audioDropped = 0;
  };

  OutgoingQueue(std::size_t maxText, std::size_t videoLimit, std::size_t audioLimit,
                std::shared_ptr<BufferPool> pool = nullptr);

  // False when `maxText` texts are already waiting (the reader is too slow to
  // keep a control channel: the caller closes the socket).
  bool pushText(std::string json);
  // A key frame replaces every queued video frame. A delta is dropped while no
  // key frame has been queued since the last restart, and when `videoLimit`
  // frames already wait (which restarts the stream at the next key frame).
  void pushVideo(Bytes frame, bool keyframe);
  void pushAudio(Bytes packet);
  // Drops queued video and waits for the next key frame.
  void restartVideo();
  // After the close item nothing more is accepted or handed out.
  void pushClose(std::uint16_t code, std::string reason);

  // Texts first, then audio, then video; the close item once texts are out.
  std::optional<Item> pop();
  void usePool(std::shared_ptr<BufferPool> pool) { pool_ = std::move(pool); }
  // Returns a written binary buffer to the pool.
  void recycle(Bytes&& bytes);

  bool empty() const;
  bool closing() const { return close_.has_value() || closed_; }
  const Stats& stats() const { return stats_; }
  std::size_t queuedVideo() const { return video_.size(); }
  std::size_t queuedAudio() const { return audio_.size(); }
  bool waitingForKeyframe() const { return needKeyframe_; }

 private:
  void dropVideo();

  std::size_t maxText_;
  std::size_t videoLimit_;
  std::size_t audioLimit_;
  std::shared_ptr<BufferPool> pool_;
  std::deque<std::string> text_;
  std::deque<Bytes> video_;
  std::deque<Bytes> audio_;
  bool needKeyframe_ = true;
  std::optional<Close> close_;
  bool closed_ = false;
  Stats stats_;
};

}  // namespace vantorel::server
