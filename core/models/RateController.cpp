#include "core/models/RateController.h"

#include <algorithm>
#include <cmath>

namespace vantorel {

RateController::Shape RateController::shape(int bitRate, int width, int height) {
    Shape s;
    const double pixels = std::max(1.0, static_cast<double>(width) * static_cast<double>(height));
    const double perFrame = pixels * bitsPerPixel;
    const double fps = std::clamp(static_cast<double>(bitRate) / perFrame, 0.0, static_cast<double>(maxFrameRate));
    if (fps >= minFrameRate) {
        // Whole frames per second: small changes of the rate do not move the pacing.
        s.frameInterval = 1.0 / std::floor(fps);
        return s;
    }
    s.frameInterval = 1.0 / minFrameRate;
    // Not even the lowest frame rate fits: fewer pixels, in steps of an eighth, so that a
    // small change of the rate does not make a new encoder.
    const double fit = std::sqrt(static_cast<double>(bitRate) / (perFrame * minFrameRate));
    s.scale = std::clamp(std::floor(fit * 8) / 8, minScale, 1.0);
    return s;
}

std::chrono::milliseconds RateController::delayThreshold() const {
    const auto frames = std::chrono::duration_cast<std::chrono::milliseconds>(frameInterval_ * steerFrames);
    return std::clamp(frames, steerDelayLeast, steerDelayMost);
}

void RateController::report(const LinkReport& report, Clock::time_point now) {
    lastReport_ = report;
    previousDelayMs_ = delayMs_;
    delayMs_.reset();
    if (report.rttUs && report.minRttUs) {
        const std::int64_t standingUs = std::max<std::int64_t>(0, *report.rttUs - *report.minRttUs);
        delayMs_ = report.queueAgeMs + standingUs / 1000;
    }
    deliveries_.push_back({now, report.deliveredBytes, report.intervalMs});
    while (now - deliveries_.front().at >= deliveryWindow) deliveries_.pop_front();
    decision_.engaged = true;
    decide(now);
}

void RateController::uplink(Uplink sample, Clock::time_point now) {
    uplink_ = sample;
    if (decision_.engaged) decide(now);
}

void RateController::decide(Clock::time_point now) {
    const LinkReport& r = *lastReport_;
    std::int64_t bytes = 0, ms = 0;
    for (const Delivery& d : deliveries_) {
        bytes += d.bytes;
        ms += d.intervalMs;
    }
    const double delivered = ms > 0 ? static_cast<double>(bytes) * 8000.0 / static_cast<double>(ms) : 0;
    // The path's rate as far as it is known: the smaller of what the helper's and the
    // host's sockets measured, else what arrived.
    double path = 0;
    for (std::int64_t rate : {r.deliveryRate, uplink_.deliveryRate}) {
        if (rate > 0) path = path > 0 ? std::min(path, rate * 8.0) : rate * 8.0;
    }
    if (path <= 0) path = delivered;
    const double linkRate = std::max(path, static_cast<double>(minBitRate));
    const double backlogSeconds =
        static_cast<double>(std::max(r.unsentBytes, uplink_.unsentBytes)) * 8.0 / linkRate;
    const bool dropped = r.dropped.queueFull + r.dropped.keyFrameWait + r.dropped.tooOld > 0;
    const bool congestedBefore = r.queueAgeMs > congestedAgeMs || dropped || backlogSeconds > congestedBacklog;
    // The delay that stood through two reports (one alone may be a key frame passing).
    std::optional<std::int64_t> standing;
    if (delayMs_) standing = previousDelayMs_ ? std::min(*delayMs_, *previousDelayMs_) : *delayMs_;
    const std::int64_t threshold = delayThreshold().count();
    const bool delayed = standing && *standing > threshold;

    if (congestedBefore || delayed) {
        clearSince_.reset();
        if (!lastDecrease_ || now - *lastDecrease_ >= decreaseHold) {
            // What got through is what the link carries (the host's own uplink may carry
            // less); a little under it drains the backlog. Nothing got through: halve.
            double carried = delivered > 0 ? delivered : rate_ / 2 / decreaseShare;
            if (uplink_.deliveryRate > 0) carried = std::min(carried, uplink_.deliveryRate * 8.0);
            double share = 1;
            if (congestedBefore) share = decreaseShare;
            if (delayed) {
                const double excess = static_cast<double>(*standing - threshold) /
                                      static_cast<double>(std::chrono::milliseconds(drainTime).count());
                share = std::min(share, std::clamp(1 - excess, steerShareLeast, steerShareMost));
            }
            rate_ = std::min(rate_, share * carried);
            lastDecrease_ = now;
        }
    } else {
        if (!clearSince_) clearSince_ = now;
        if (now - *clearSince_ >= probeAfter) {
            double step = probeStep;
            if (standing) {
                // Gentler the nearer the delay is to the threshold; none while it grows.
                const double room = 1 - static_cast<double>(*standing) / static_cast<double>(threshold);
                step = 1 + (probeStep - 1) * std::clamp(room, 0.0, 1.0);
                if (previousDelayMs_ && *delayMs_ > *previousDelayMs_ + growingDelayMs) step = 1;
            }
            const double ceiling = delivered * probeHeadroom + minBitRate;
            rate_ = std::max(rate_, std::min(rate_ * step, ceiling));
        }
    }
    rate_ = std::clamp(rate_, static_cast<double>(minBitRate), static_cast<double>(maxBitRate));
    decision_.bitRate = static_cast<int>(rate_);
    // Lowered below nine tenths of the ceiling: the link is the limit; back at the ceiling: not.
    if (decision_.bitRate < maxBitRate * 9 / 10) {
        decision_.limited = true;
    } else if (decision_.bitRate >= maxBitRate) {
        decision_.limited = false;
    }
}

}  // namespace vantorel
