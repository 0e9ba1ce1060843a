// glass_painter <display> [--interval-ms 100]: the screen side of the glass-to-glass meter. A
// small override-redirect window on top of everything shows a FrameCode; the code counts up
// from 1 every interval (with up to 10 % random extra, so that changes do not lock to the
// capture's 30 Hz ticks). After each change the X server is asked a round trip, so the picture
// has been drawn when the time is taken. Prints "ready" once the first code is shown, then one
// line per code, "drawn <code> <CLOCK_REALTIME ns>", until SIGTERM.
#include "bench/glass/FrameCode.h"

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

using vantorel::bench::FrameCode;

namespace {

volatile std::sig_atomic_t stopping = 0;

long long realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <display> [--interval-ms 100]\n", argv[0]);
        return 2;
    }
    int intervalMs = 100;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--interval-ms") == 0) {
            intervalMs = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(argv[1], &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "glass_painter: cannot open display %s\n", argv[1]);
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    xcb_screen_t* screen = screens.data;

    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {1};  // override-redirect: no window manager places it
    xcb_create_window(connection, screen->root_depth, window, screen->root, FrameCode::left, FrameCode::top,
                      FrameCode::width, FrameCode::height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection, window);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, window, 0, nullptr);

    const int stride = FrameCode::width * 4;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(stride) * FrameCode::height);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> extra(0, intervalMs * 100);  // microseconds, up to 10 %

    // One PutImage per code: the X server draws the whole mark between two requests of others,
    // so a grab sees either the old or the new code.
    auto show = [&](std::uint16_t code) {
        FrameCode::paint(code, image, stride);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, FrameCode::width, FrameCode::height, 0, 0, 0,
                      screen->root_depth, static_cast<std::uint32_t>(image.size()), image.data());
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        return realtimeNs();
    };

    show(0);
    std::printf("ready\n");
    std::fflush(stdout);
    auto next = std::chrono::steady_clock::now();
    for (std::uint32_t counter = 1; !stopping && !xcb_connection_has_error(connection); ++counter) {
        const auto code = static_cast<std::uint16_t>(counter);
        const long long drawn = show(code);
        std::printf("drawn %u %lld\n", static_cast<unsigned>(code), drawn);
        std::fflush(stdout);
        next += std::chrono::milliseconds(intervalMs) + std::chrono::microseconds(extra(random));
        std::this_thread::sleep_until(next);
    }
    xcb_disconnect(connection);
    return 0;
}
