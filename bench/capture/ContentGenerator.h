// ContentGenerator: plays pre-rendered screen content onto an X server's root window through
// MIT-SHM (or into a window of its own) at a fixed rate, so that screen capture can be measured on known, repeatable
// content. Kinds: "hard" (an image panned with its hue rotating), "pan" (panned 16 x 9 px per
// frame), "text" (two columns of text scrolling 12 px per frame) and "static" (drawn once).
// Single-threaded; run() blocks until stop() is called from a signal handler.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace vantorel::bench {

class ContentGenerator {
public:
    // `inWindow`: draws into a top-level window of the screen's size instead of the root window
    // (under a rootless X server such as Xwayland, where the root is never shown).
    ContentGenerator(const std::string& displayName, const std::string& kind, int framesPerSecond = 30,
                     bool inWindow = false);
    ~ContentGenerator();
    ContentGenerator(const ContentGenerator&) = delete;
    ContentGenerator& operator=(const ContentGenerator&) = delete;

    // Share of pixels that differ between two consecutive frames (0..1).
    double changeRatio() const { return changeRatio_; }
    // Draws the first frame, then calls `ready` and keeps drawing until stopped.
    void run(void (*ready)(double changeRatio));
    static void stop() { stopping_ = true; }

private:
    struct Placement {
        std::uint32_t offset;  // byte offset of the source image in the segment
        int sourceWidth, sourceHeight, x, y;
    };
    Placement frame(long index) const;
    void render();
    void put(const Placement& placement);
    double measureChange() const;

    std::string kind_;
    int fps_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    std::uint32_t gc_ = 0;
    std::uint32_t segment_ = 0;
    std::uint8_t* memory_ = nullptr;
    std::size_t size_ = 0;
    int width_ = 0, height_ = 0;
    int frames_ = 1;       // pre-rendered frames (hard)
    int sourceWidth_ = 0;  // the large source image (pan, text)
    int sourceHeight_ = 0;
    int steps_ = 1;  // frames before the movement starts over
    double changeRatio_ = 0;
    static inline std::atomic<bool> stopping_{false};
};

}  // namespace vantorel::bench
