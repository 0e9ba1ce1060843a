// A token bucket: `burst` actions at once, then `perSecond` on average.
// Plain value, not thread-safe; one per peer and kind of action, kept by its
// room under the room's lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace vantorel::server {

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    RateLimit(std::size_t burst, double perSecond, Clock::time_point now = Clock::now())
        : burst_(static_cast<double>(burst)), perSecond_(perSecond), tokens_(burst_), last_(now) {}

    // True (and one token used) when the action may happen now.
    bool take(Clock::time_point now = Clock::now()) {
        refill(now);
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }

    // When the next token is there (now if one is).
    Clock::time_point nextAt(Clock::time_point now = Clock::now()) {
        refill(now);
        if (tokens_ >= 1) return now;
        if (perSecond_ <= 0) return Clock::time_point::max();
        const auto wait = std::chrono::duration<double>((1 - tokens_) / perSecond_);
        return now + std::chrono::ceil<Clock::duration>(wait);
    }

private:
    void refill(Clock::time_point now) {
        if (now <= last_) return;
        const double elapsed = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min(burst_, tokens_ + elapsed * perSecond_);
        last_ = now;
    }

    double burst_;
    double perSecond_;
    double tokens_;
    Clock::time_point last_;
};

}  // namespace vantorel::server
