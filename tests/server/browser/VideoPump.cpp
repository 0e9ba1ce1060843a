/*
 * Produces encoded solid-colour frames at a fixed rate on a thread of its own and submits them to
 * the connection. Other threads steer it only through two atomics, the packed colour and the
 * watching flag, which the loop reads once per tick. An exception ends the loop and is passed to
 * the failure handler on that same thread.
 */
#include "tests/server/browser/VideoPump.h"

#include "app/capture/video/ScreenVideo.h"
#include "core/async/ThreadName.h"
#include "core/models/ContinuousClock.h"

#include <chrono>
#include <exception>
#include <optional>

namespace vantorel {

VideoPump::VideoPump(HostConnection& connection, int width, int height, FailureHandler onFailure)
    : connection_(connection),
      width_(width),
      height_(height),
      onFailure_(std::move(onFailure)),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

// Joining here, before any member is destroyed, keeps the atomics, the mutex and the handler alive
// for the thread's last tick.
VideoPump::~VideoPump() {
    thread_.request_stop();
    thread_.join();
}

void VideoPump::setColour(Colour colour) { colour_.store(pack(colour)); }

void VideoPump::setWatching(bool watching) { watching_.store(watching); }

// Packing lets one atomic store change all three channels together, so no frame mixes two colours:
// 255, 128, 0 becomes 0xFF8000.
std::uint32_t VideoPump::pack(Colour colour) noexcept {
    return std::uint32_t{colour.red} << 16 | std::uint32_t{colour.green} << 8 | colour.blue;
}

Colour VideoPump::unpack(std::uint32_t packed) noexcept {
    return Colour{static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
                  static_cast<std::uint8_t>(packed)};
}

void VideoPump::run(std::stop_token stop) {
    setCurrentThreadName("app.vantorel.pagetest.video");
    using Clock = std::chrono::steady_clock;
    // At 30 frames a second this is 33,333,333 ns.
    const auto period = std::chrono::nanoseconds(std::chrono::seconds(1)) / ScreenVideo::frameRate;
    try {
        FrameGenerator generator(width_, height_);
        std::optional<ScreenVideo> video;
        std::uint32_t shown = 0;
        const auto began = Clock::now();
        auto tick = began;
        while (!stop.stop_requested()) {
            tick += period;
            {
                std::unique_lock lock(wakeMutex_);
                // Wakes early only when a stop is requested.
                wake_.wait_until(lock, stop, tick, [] { return false; });
            }
            if (stop.stop_requested()) {
                break;
            }
            const auto now = Clock::now();
            if (now - tick > period) {
                tick = now;  // fell behind (a loaded machine): skip the missed ticks
            }
            if (!watching_.load()) {
                // Without an encoder, the next watched tick has to create a fresh one.
                video.reset();
                continue;
            }
            const std::uint32_t wanted = colour_.load();
            if (!video || wanted != shown) {
                video.emplace();
                shown = wanted;
            }
            FramePtr frame = generator.solid(unpack(wanted));
            if (!frame) {
                continue;  // every pooled frame still held: skip this tick
            }
            video->setImage(std::move(frame));
            const auto capturedAt = ContinuousClock::now();
            // Time counts from the start of the thread, not of the encoder, so it keeps rising
            // across encoder restarts.
            std::optional<Bytes> unit = video->frame(std::chrono::duration<double>(now - began).count());
            if (unit) {
                connection_.submitVideo(std::move(*unit), capturedAt);
            }
        }
    } catch (const std::exception& error) {
        onFailure_(std::string("video: ") + error.what());
    }
}

}  // namespace vantorel
