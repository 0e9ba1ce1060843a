#pragma once
// OpenCount: how many pieces of work are still open, and a wait until none is. Each
// piece holds a Hold for as long as it runs; a thread that must wait for them all
// (a server stopping) blocks in waitForNone() until the last Hold goes or the limit
// passes, woken by that release instead of polling. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace vantorel {

class OpenCount {
public:
    class Hold {
    public:
        explicit Hold(OpenCount& count) : count_(&count) { count_->open(); }
        Hold(Hold&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (count_) count_->close();
        }

    private:
        OpenCount* count_;
    };

    OpenCount() = default;
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;

    [[nodiscard]] Hold hold() { return Hold(*this); }

    int count() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

    /// True when none is open, at once or within `limit`; false when some still are then.
    template <class Rep, class Period>
    bool waitForNone(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(mutex_);
        return closed_.wait_for(lock, limit, [this] { return open_ == 0; });
    }

private:
    void open() {
        std::lock_guard lock(mutex_);
        ++open_;
    }
    void close() {
        std::lock_guard lock(mutex_);
        if (--open_ == 0) closed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable closed_;
    int open_ = 0;
};

}  // namespace vantorel
