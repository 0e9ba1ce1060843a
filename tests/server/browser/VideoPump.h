#pragma once
// VideoPump: the page test host's screen. Solid frames of one colour, 30 a second, are
// encoded by the app's ScreenVideo (x264) on the pump's own thread and handed to
// HostConnection::submitVideo, as the capture output does with a real screen.
// Thread affinity: setColour and setWatching from any thread; the encoder is used only on
// the pump's thread ("pagetest.video"). Lifetime: the owner keeps the connection alive
// until the pump is destroyed (the destructor stops and joins the thread).

#include "app/capture/screen/FrameGenerator.h"
#include "core/connection/HostConnection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace vantorel {

class VideoPump {
public:
    /// Called once, on the pump's thread, when encoding fails; the pump stops after it.
    using FailureHandler = std::function<void(std::string)>;

    VideoPump(HostConnection& connection, int width, int height, FailureHandler onFailure);
    ~VideoPump();

    VideoPump(const VideoPump&) = delete;
    VideoPump& operator=(const VideoPump&) = delete;

    /// The colour of the next frames. A change restarts the encoder, so the first frame
    /// of the new colour is a key frame.
    void setColour(Colour colour);
    /// Frames are made only while a helper watches (no work for frames the connection
    /// would drop). Stopping restarts the encoder, so watching begins with a key frame.
    void setWatching(bool watching);

private:
    void run(std::stop_token stop);
    static std::uint32_t pack(Colour colour) noexcept;
    static Colour unpack(std::uint32_t packed) noexcept;

    HostConnection& connection_;
    const int width_;
    const int height_;
    FailureHandler onFailure_;
    std::atomic<std::uint32_t> colour_{0};
    std::atomic<bool> watching_{false};
    std::mutex wakeMutex_;  // only for sleeping between ticks; guards no data
    std::condition_variable_any wake_;
    std::jthread thread_;  // last member: starts after everything it uses
};

}  // namespace vantorel
