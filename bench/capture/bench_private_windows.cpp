// bench_private_windows: what the host's private windows cost per captured frame. On a
// 1920 x 1080 Xvfb with 24 windows (each inside a frame window, as a reparenting window manager
// arranges them), it grabs the screen through X11ScreenGrabber (MIT-SHM, our own windows left
// out, cursor drawn) with no private windows and with N of them, each partly covered by
// windows above it; the two settings alternate in rounds in the same run, so both see the same
// machine. Prints the grab's median, p99 and mean in milliseconds, side by side.
//
// Usage: bench_private_windows [--grabs 600] [--private 1,4,8]
#include "app/capture/controller/CaptureController.h"
#include "app/capture/screen/PrivateWindows.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/capture/screen/x11/X11ScreenGrabber.h"
#include "tests/support/XvfbServer.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;

struct Figures {
    double median = 0, p99 = 0, mean = 0;
};

Figures figuresOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values) sum += v;
    const auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    return {at(0.5), at(0.99), sum / static_cast<double>(values.size())};
}

// Draws framed windows on the server: a frame of 8 px around a client, both solid.
class Desktop {
public:
    explicit Desktop(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    ~Desktop() { xcb_disconnect(c_); }
    // Answers the client window.
    xcb_window_t framed(int x, int y, int w, int h, std::uint32_t colour) {
        const xcb_window_t frame = xcb_generate_id(c_), client = xcb_generate_id(c_);
        const std::uint32_t frameValues[] = {0x404040, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, frame, screen_->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, frameValues);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, client, frame, 8, 24, static_cast<std::uint16_t>(w - 16),
                          static_cast<std::uint16_t>(h - 32), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL, &colour);
        xcb_map_window(c_, client);
        xcb_map_window(c_, frame);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return client;
    }

private:
    xcb_connection_t* c_;
    xcb_screen_t* screen_;
};

}  // namespace

int main(int argc, char** argv) {
    int grabs = 600;
    std::vector<int> counts = {1, 4, 8};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--grabs") {
            grabs = std::max(50, std::stoi(value));
        } else if (option == "--private") {
            counts.clear();
            std::stringstream list(value);
            for (std::string part; std::getline(list, part, ',');) counts.push_back(std::stoi(part));
        } else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }

    test::XvfbServer server;
    Desktop desktop(server.displayName());
    // 24 windows in a loose grid, stacked in creation order; the private ones are the lowest,
    // so every later window that overlaps one is subtracted from it.
    std::vector<xcb_window_t> clients;
    for (int i = 0; i < 24; ++i) {
        const int x = (i % 6) * 300 + (i / 6) * 40, y = (i / 6) * 230 + (i % 6) * 20;
        clients.push_back(desktop.framed(x, y, 420, 320, 0x205080u + static_cast<std::uint32_t>(i) * 0x060402u));
    }

    X11ScreenCapture platform(server.displayName());
    ShareableContent content;
    platform.shareableContent([&](std::error_code, ShareableContent c) { content = std::move(c); });
    if (content.displays.empty()) {
        std::cerr << "no display\n";
        return 1;
    }
    const DisplayInfo display = content.displays.front();
    const StreamConfiguration configuration = CaptureController::screenConfiguration(display.width, display.height);

    std::printf("bench_private_windows: %dx%d Xvfb %s, 24 framed windows, %d grabs per setting\n\n", display.width,
                display.height, server.displayName().c_str(), grabs);
    std::printf("| private windows | grab ms med/p99/mean without | with | extra per frame ms (mean) |\n");
    std::printf("|---|---|---|---|\n");
    for (const int count : counts) {
        auto set = std::make_shared<PrivateWindows>();
        std::vector<std::uint32_t> marked;
        for (int i = 0; i < count && i < static_cast<int>(clients.size()); ++i) marked.push_back(clients[static_cast<std::size_t>(i) * 2 % clients.size()]);
        set->set(marked);
        X11ScreenGrabber without(server.displayName(), ContentFilter{display, {ApplicationInfo{getpid()}}});
        X11ScreenGrabber with(server.displayName(), ContentFilter{display, {ApplicationInfo{getpid()}}, set});
        if (without.open(configuration) || with.open(configuration)) {
            std::cerr << "cannot open the grabbers\n";
            return 1;
        }
        std::vector<double> plain, masked;
        // Rounds of 25 alternate the two; the first grab of each (the server's first SHM
        // transfer) is not counted.
        for (X11ScreenGrabber* grabber : {&without, &with}) {
            FramePtr frame = grabber->pool().acquire();
            grabber->grab(frame);
        }
        for (int done = 0; done < grabs; done += 25) {
            for (X11ScreenGrabber* grabber : {&without, &with}) {
                std::vector<double>& into = grabber == &without ? plain : masked;
                for (int i = 0; i < 25; ++i) {
                    FramePtr frame = grabber->pool().acquire();
                    const auto began = Clock::now();
                    if (grabber->grab(frame)) {
                        std::cerr << "grab failed\n";
                        return 1;
                    }
                    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
                }
            }
        }
        const Figures a = figuresOf(plain), b = figuresOf(masked);
        std::printf("| %d | %.2f / %.2f / %.2f | %.2f / %.2f / %.2f | %+.2f |\n", count, a.median, a.p99, a.mean,
                    b.median, b.p99, b.mean, b.mean - a.mean);
        std::fflush(stdout);
    }
    return 0;
}
