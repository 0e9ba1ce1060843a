// The test's handle on a fake sound source (the microphone's or the system sound's): makes
// the next start fail, delivers chunks and failures to the recording that runs, and counts
// starts and stops. Shared by every source a factory makes. Thread-safe.
#pragma once

#include "app/capture/CaptureError.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vantorel {

template <class Chunk>
class FakeSoundControl {
public:
    // The next start throws CaptureError with this message.
    void failNextStart(std::string message) {
        std::lock_guard guard(lock_);
        startError_ = std::move(message);
    }
    // Delivers a chunk on the calling thread (standing in for the source's thread) to the
    // recording that runs; false when none runs. Callbacks run with the lock held so that a
    // stop cannot return while one runs, as with the real sources.
    bool deliver(const Chunk& chunk) {
        std::lock_guard guard(lock_);
        if (!running_) return false;
        running_->chunk(chunk);
        return true;
    }
    // The running recording fails with `message`; false when none runs.
    bool fail(const std::string& message) {
        std::lock_guard guard(lock_);
        if (!running_) return false;
        running_->failure(message);
        return true;
    }
    bool isRecording() const {
        std::lock_guard guard(lock_);
        return running_.has_value();
    }
    int starts() const {
        std::lock_guard guard(lock_);
        return starts_;
    }
    int stops() const {
        std::lock_guard guard(lock_);
        return stops_;
    }

protected:
    struct Recording {
        std::uint64_t id = 0;
        std::function<void(const Chunk&)> chunk;
        std::function<void(const std::string&)> failure;
    };

    // A fake's start: throws the pending start error, else makes `recording` the running one
    // (after `whileLocked`, which records what the start was asked for) and returns its id.
    template <class WhileLocked>
    std::uint64_t begin(Recording recording, WhileLocked whileLocked) {
        std::lock_guard guard(lock_);
        if (startError_) {
            std::string message = std::move(*startError_);
            startError_.reset();
            throw CaptureError(message);
        }
        whileLocked();
        recording.id = ++lastId_;
        ++starts_;
        running_ = std::move(recording);
        return lastId_;
    }
    // A fake's stop of the recording `id` began.
    void end(std::uint64_t id) {
        std::lock_guard guard(lock_);
        ++stops_;
        if (running_ && running_->id == id) running_.reset();
    }

    mutable std::mutex lock_;

private:
    std::optional<std::string> startError_;
    std::optional<Recording> running_;
    std::uint64_t lastId_ = 0;
    int starts_ = 0;
    int stops_ = 0;
};

}  // namespace vantorel
