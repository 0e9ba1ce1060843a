// The helper side of the soak: one WebSocket straight to the server (never
// through the fault proxy) on its own thread. It sends chat messages while
// told to, records every chat message the host's side sends, and checks the
// video it receives: every delta frame must follow the frame before it without
// a gap, so after any interruption the stream resumes with a key frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::soak {

class SoakHelper {
public:
    struct Video {
        std::uint64_t keyFrames = 0;
        std::uint64_t deltas = 0;
        // Deltas whose predecessor never arrived: a broken picture.
        std::uint64_t broken = 0;
        // Pauses in the stream longer than 300 ms, and the longest.
        std::uint64_t pauses = 0;
        std::chrono::milliseconds longestPause{0};
        std::chrono::steady_clock::time_point lastFrame{};
    };

    SoakHelper(std::uint16_t port, std::string roomId, std::string helperToken, int maxMessages,
               std::chrono::milliseconds messageInterval);
    ~SoakHelper();
    SoakHelper(const SoakHelper&) = delete;
    SoakHelper& operator=(const SoakHelper&) = delete;

    void setSending(bool on) { sending_ = on; }

    // Texts of the host's messages in the order they arrived (once per arrival).
    std::vector<std::string> hostTexts() const;
    // Texts of this helper's messages the server acknowledged, in sending order.
    std::vector<std::string> acknowledged() const;
    Video video() const;
    // What went wrong on the helper's own socket (refusals, a closed socket).
    std::vector<std::string> problems() const;

private:
    void run();
    void onFrame(bool key, std::uint64_t tag, std::optional<std::uint64_t>& lastTag);

    std::uint16_t port_;
    std::string roomId_;
    std::string token_;
    int maxMessages_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> sending_{false};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> hostTexts_;
    std::vector<std::string> acknowledged_;
    std::vector<std::string> problems_;
    Video video_;
    std::thread thread_;
};

}  // namespace vantorel::soak
