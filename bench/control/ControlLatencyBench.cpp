// Remote control's input from the host's control channel to an X client, on loopback: a
// scripted session server (tests/support/SessionTestServer) sends one "input" message with one
// move every 1/60 s (the rate the server allows after its burst) to the app's HostConnection,
// which declares the extension and hands each message as an event to the main executor; there
// XcbInputInjector injects it (XTest) onto the second of two RandR monitors of a private Xvfb,
// as the model does while control is granted (the model's own checks are a few comparisons and
// are left out). A window of another X client covering that monitor notes when each move
// arrives (MotionNotify). Prints the delay's p50/p95/p99 beside the goal (p95 ≤ 30 ms from the
// page's event; this part of the path should take a small share of it).
//   bench_control_latency [moves]   (default 600: 10 s)
// Not measured here: the browser, and the session server's relay (it relays input only once its
// side of the extension is built; the whole path is measured through it after that).
#include "app/capture/screen/x11/X11Support.h"
#include "app/control/x11/XcbInputInjector.h"
#include "core/connection/HostConnection.h"
#include "tests/support/IoThread.h"
#include "tests/support/SessionTestServer.h"
#include "tests/support/XvfbServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <xcb/xcb.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

constexpr int monitorWidth = 960;
constexpr int monitorHeight = 1080;
constexpr int firstPixel = 10;
constexpr int placesPerSweep = 900;

int pixelOf(int index) { return firstPixel + index % placesPerSweep; }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// A window of another client over the right monitor, noting when the pointer reaches each place.
class MotionWatcher {
public:
    MotionWatcher(const std::string& display, int moves, const std::vector<Clock::time_point>& sent,
                  const std::atomic<int>& sentCount)
        : seen_(static_cast<std::size_t>(moves)), sent_(sent), sentCount_(sentCount) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + display);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t window = xcb_generate_id(c_);
        const std::uint32_t values[] = {0x202020, 1, XCB_EVENT_MASK_POINTER_MOTION};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, monitorWidth, 0, monitorWidth, monitorHeight,
                          0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, window);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
    }
    ~MotionWatcher() {
        thread_.request_stop();
        // Wakes the blocking read: the socket is shut down, the thread ends, then the connection goes.
        ::shutdown(xcb_get_file_descriptor(c_), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        xcb_disconnect(c_);
    }

    std::vector<std::optional<Clock::time_point>> seen() {
        std::scoped_lock lock(mutex_);
        return seen_;
    }

private:
    void watch(std::stop_token stop) {
        while (!stop.stop_requested()) {
            xcb_generic_event_t* event = xcb_wait_for_event(c_);
            if (!event) return;
            const auto now = Clock::now();
            if ((event->response_type & 0x7f) == XCB_MOTION_NOTIFY) {
                note(reinterpret_cast<const xcb_motion_notify_event_t*>(event)->event_x, now);
            }
            std::free(event);
        }
    }

    void note(int x, Clock::time_point at) {
        const int k = x - firstPixel;
        if (k < 0 || k >= placesPerSweep) return;
        std::scoped_lock lock(mutex_);
        // The newest move sent to that place.
        for (int i = sentCount_.load() - 1; i >= 0; --i) {
            if (i % placesPerSweep != k) continue;
            auto& slot = seen_[static_cast<std::size_t>(i)];
            if (!slot && at >= sent_[static_cast<std::size_t>(i)]) slot = at;
            return;
        }
    }

    xcb_connection_t* c_ = nullptr;
    std::mutex mutex_;
    std::vector<std::optional<Clock::time_point>> seen_;
    const std::vector<Clock::time_point>& sent_;
    const std::atomic<int>& sentCount_;
    std::jthread thread_;
};

template <class Predicate>
bool runUntil(asio::io_context& io, Predicate done, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        io.run_one_for(std::chrono::milliseconds(20));
        if (io.stopped()) io.restart();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int moves = argc > 1 ? std::clamp(std::atoi(argv[1]), 60, 60'000) : 600;
    try {
        test::XvfbServer xvfb({2 * monitorWidth, monitorHeight, {}});
        if (xvfb.run("xrandr --setmonitor LEFT 960/254x1080/286+0+0 screen") != 0 ||
            xvfb.run("xrandr --setmonitor RIGHT 960/254x1080/286+960+0 none") != 0)
            throw std::runtime_error("xrandr could not set the monitors");
        std::optional<std::uint32_t> right;
        {
            int screenNumber = 0;
            x11::Connection c = x11::connect(xvfb.displayName(), &screenNumber);
            auto monitors = c ? x11::listMonitors(c.get(), x11::screenOf(c.get(), screenNumber)->root) : std::nullopt;
            for (const auto& m : monitors.value_or(std::vector<x11::Monitor>{}))
                if (m.info.name == "RIGHT") right = m.info.displayID;
        }
        if (!right) throw std::runtime_error("no RIGHT monitor");
        auto injector = XcbInputInjector::connect(xvfb.displayName());
        if (!injector) throw std::runtime_error("no XTest on " + xvfb.displayName());

        test::SessionTestServer session;
        asio::io_context main;
        test::IoThread network("bench.net");
        ConnectionOptions options;
        options.control = true;
        options.extraTrustedCaPem = session.caPem();
        auto host = std::make_shared<HostConnection>(network.executor(), session.url(), std::move(options));

        bool connected = false;
        std::size_t inputs = 0;
        asio::co_spawn(
            main,
            [&]() -> asio::awaitable<void> {
                auto events = host->events();
                while (auto event = co_await events->next()) {
                    if (const auto* c = event->get<HostEvent::Connection>())
                        connected = c->state == ConnectionState::connected;
                    if (const auto* control = event->get<HostEvent::Control>()) {
                        if (const auto* input = std::get_if<wire::RemoteInput>(&control->message)) {
                            ++inputs;
                            for (const auto& e : input->events) injector->inject(*right, e);
                        }
                    }
                }
            },
            asio::detached);
        asio::co_spawn(main, host->start("BENCH-TOKEN"), asio::detached);
        if (!runUntil(
                main, [&] { return connected; }, std::chrono::seconds(20)))
            throw std::runtime_error("the control channel did not connect");
        auto socket = session.socket("control");
        if (!socket) throw std::runtime_error("no control socket");

        std::vector<Clock::time_point> sent(static_cast<std::size_t>(moves));
        std::atomic<int> sentCount{0};
        MotionWatcher watcher(xvfb.displayName(), moves, sent, sentCount);
        std::jthread sender([&] {
            auto next = Clock::now();
            for (int i = 0; i < moves; ++i) {
                const double x = pixelOf(i) / double(monitorWidth - 1);
                char text[160];
                std::snprintf(text, sizeof text, R"({"type":"input","events":[{"kind":"move","x":%.9f,"y":0.5}]})", x);
                sent[static_cast<std::size_t>(i)] = Clock::now();
                sentCount.store(i + 1);
                socket->sendText(text);
                next += std::chrono::microseconds(16'667);
                std::this_thread::sleep_until(next);
            }
        });
        const auto limit = std::chrono::seconds(moves / 60 + 20);
        runUntil(
            main, [&] { return inputs >= static_cast<std::size_t>(moves); }, limit);
        sender.join();
        // The last moves' motion events may still be on their way to the watcher.
        const auto settle = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < settle) main.run_one_for(std::chrono::milliseconds(20));

        std::vector<double> delays;
        const auto seen = watcher.seen();
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i]) delays.push_back(std::chrono::duration<double, std::milli>(*seen[i] - sent[i]).count());
        std::printf("remote control input, loopback control channel -> XTest -> X client (%d moves at 60/s)\n", moves);
        std::printf("  seen by the X client: %zu of %d (%zu input events at the host)\n", delays.size(), moves, inputs);
        std::printf("  delay p50 %.2f ms   p95 %.2f ms   p99 %.2f ms   max %.2f ms\n", percentile(delays, 50),
                    percentile(delays, 95), percentile(delays, 99), percentile(delays, 100));
        std::printf("  goal: p95 <= 30 ms from the page's event to the X client (this part of the path only)\n");
        host.reset();
        main.run_for(std::chrono::milliseconds(200));
        return delays.size() * 10 >= static_cast<std::size_t>(moves) * 9 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "bench_control_latency: " << e.what() << "\n";
        return 2;
    }
}
