// The helper's pointer from the helper's socket to the host's X server, on loopback: a helper
// socket sends a pointer place every 1/60 s (as the page does at most) through a
// vantorel-server process; the app's HostConnection (declaring the pointer extension) hands
// each one as an event to the main executor, which puts it into a PointerScene and shows it with
// XcbPointerOverlay on a private Xvfb (the model's own path, without its published fields). A
// second X client watches the root with DAMAGE and notes when each place is drawn. Prints the
// delay's p50/p95/p99 beside the goal (p95 ≤ 30 ms), and the CPU of the overlay's thread and of
// the X server while the pointer moves, beside the goal for the overlay (≤ 2 % of one core).
//   bench_pointer_latency [updates]   (default 600: 10 s)
// Not measured here: the browser's own time from the input event to the socket's send (the
// page sends from the event handler, or at the next 1/60 s slot when one is in flight).
#include "app/overlay/x11/XcbPointerOverlay.h"
#include "core/connection/HostConnection.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestClient.h"
#include "tests/support/IoThread.h"
#include "tests/support/XvfbServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

constexpr int screenWidth = 1920;
constexpr int screenHeight = 1080;
constexpr int placesPerSweep = 200;
constexpr double firstX = 0.02;
constexpr double stepX = 0.0048;  // about 9 px: neighbouring rings are told apart by their centre

double placeX(int index) { return firstX + (index % placesPerSweep) * stepX; }

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

// Notes when each place is first drawn, from the root's DAMAGE rectangles.
class DrawWatcher {
public:
    DrawWatcher(const std::string& display, int updates, const std::vector<Clock::time_point>& sent,
                const std::atomic<int>& sentCount)
        : drawn_(static_cast<std::size_t>(updates)), sent_(sent), sentCount_(sentCount) {
        c_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot connect to " + display);
        const auto* damage = xcb_get_extension_data(c_, &xcb_damage_id);
        if (!damage || !damage->present) throw std::runtime_error("no DAMAGE");
        firstEvent_ = damage->first_event;
        std::free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_damage_damage_t d = xcb_generate_id(c_);
        xcb_damage_create(c_, d, screen->root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(c_);
        thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
    }
    ~DrawWatcher() {
        thread_.request_stop();
        xcb_shutdown_();
    }

    std::vector<std::optional<Clock::time_point>> drawn() {
        std::scoped_lock lock(mutex_);
        return drawn_;
    }

private:
    void xcb_shutdown_() {
        // Wakes the blocking read: the socket is shut down, the thread ends, then the connection goes.
        ::shutdown(xcb_get_file_descriptor(c_), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        xcb_disconnect(c_);
    }

    void watch(std::stop_token stop) {
        while (!stop.stop_requested()) {
            xcb_generic_event_t* event = xcb_wait_for_event(c_);
            if (!event) return;
            const auto now = Clock::now();
            if ((event->response_type & 0x7f) == firstEvent_ + XCB_DAMAGE_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                note(notify->area, now);
            }
            std::free(event);
        }
    }

    void note(const xcb_rectangle_t& area, Clock::time_point at) {
        // Only the ring's size of damage: the ring drawn (or its old place uncovered).
        if (area.width > 40 || area.height > 40) return;
        const double centre = (area.x + area.width / 2.0) / (screenWidth - 1);
        const long k = std::lround((centre - firstX) / stepX);
        if (k < 0 || k >= placesPerSweep) return;
        std::scoped_lock lock(mutex_);
        // The newest place sent with that position in its sweep.
        for (int i = sentCount_.load() - 1; i >= 0; --i) {
            if (i % placesPerSweep != k) continue;
            auto& slot = drawn_[static_cast<std::size_t>(i)];
            if (!slot && at >= sent_[static_cast<std::size_t>(i)]) slot = at;
            return;
        }
    }

    xcb_connection_t* c_ = nullptr;
    std::uint8_t firstEvent_ = 0;
    std::mutex mutex_;
    std::vector<std::optional<Clock::time_point>> drawn_;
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
    const int updates = argc > 1 ? std::max(placesPerSweep, std::atoi(argv[1])) : 600;
    try {
        test::XvfbServer xvfb({screenWidth, screenHeight, {}});
        server::testing::ServerProcess serverProcess;
        serverProcess.start(VANTOREL_SERVER_BINARY, VANTOREL_WEB_ROOT, {});
        const std::uint16_t port = serverProcess.port();
        const std::string token = server::testing::deviceToken(port, "pointer@example.com");

        asio::io_context main;
        test::IoThread network("bench.net");
        ConnectionOptions options;
        options.pointer = true;
        auto host = std::make_shared<HostConnection>(network.executor(), "http://127.0.0.1:" + std::to_string(port),
                                                     std::move(options));
        auto overlay = XcbPointerOverlay::connect(xvfb.displayName());
        if (!overlay) throw std::runtime_error("no overlay on " + xvfb.displayName());

        PointerScene scene;
        std::optional<SessionCredentials> credentials;
        bool connected = false;
        bool sharing = false;
        bool ended = false;
        std::size_t pointerEvents = 0;
        asio::co_spawn(
            main,
            [&]() -> asio::awaitable<void> {
                auto events = host->events();
                while (auto event = co_await events->next()) {
                    if (const auto* created = event->get<HostEvent::Created>()) credentials = created->credentials;
                    if (const auto* c = event->get<HostEvent::Connection>())
                        connected = c->state == ConnectionState::connected;
                    if (const auto* p = event->get<HostEvent::Pointer>()) {
                        ++pointerEvents;
                        const auto now = ContinuousClock::now();
                        scene.apply(p->message, now);
                        overlay->show(0, scene, now);
                    }
                }
                ended = true;
            },
            asio::detached);
        asio::co_spawn(main, host->start(token), asio::detached);
        if (!runUntil(
                main, [&] { return credentials && connected; }, std::chrono::seconds(20)))
            throw std::runtime_error("the session did not start");
        asio::co_spawn(
            main,
            [&]() -> asio::awaitable<void> {
                co_await host->setSharing(false, false, "bench");
                sharing = true;
            },
            asio::detached);
        if (!runUntil(
                main, [&] { return sharing; }, std::chrono::seconds(20)))
            throw std::runtime_error("sharing was not confirmed");

        std::vector<Clock::time_point> sent(static_cast<std::size_t>(updates));
        std::atomic<int> sentCount{0};
        DrawWatcher watcher(xvfb.displayName(), updates, sent, sentCount);
        std::atomic<bool> helperDone{false};
        std::string helperError;
        std::jthread helper([&] {
            try {
                server::testing::TestSocket socket(port);
                if (!socket.connect("/ws/" + credentials->roomId + "/helper",
                                    {{"Origin", "http://127.0.0.1:" + std::to_string(port)}}))
                    throw std::runtime_error("helper handshake refused");
                socket.sendJson(
                    {{"type", "auth"}, {"token", credentials->helperToken}, {"video", false}, {"pointer", 1}});
                auto first = socket.readType("snapshot");
                if (!first.contains("pointer") || !first.at("pointer").as_bool())
                    throw std::runtime_error("the server does not relay the pointer");
                auto next = Clock::now();
                for (int i = 0; i < updates; ++i) {
                    next += std::chrono::microseconds(16'667);
                    std::this_thread::sleep_until(next);
                    const json::object m{{"type", "pointer"}, {"visible", true}, {"x", placeX(i)}, {"y", 0.5}};
                    const std::string text = json::serialize(m);
                    sent[static_cast<std::size_t>(i)] = Clock::now();
                    sentCount.store(i + 1);
                    socket.sendText(text);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last ones land
            } catch (const std::exception& e) {
                helperError = e.what();
            }
            helperDone = true;
        });

        const double cpuBefore = threadCpuSeconds();
        const double xBefore = server::testing::cpuSecondsOf(std::to_string(xvfb.pid()));
        const auto wallBefore = Clock::now();
        runUntil(
            main, [&] { return helperDone.load(); }, std::chrono::seconds(120));
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        const double cpu = threadCpuSeconds() - cpuBefore;
        const double xCpu = server::testing::cpuSecondsOf(std::to_string(xvfb.pid())) - xBefore;
        helper.join();
        if (!helperError.empty()) throw std::runtime_error(helperError);

        std::vector<double> delays;
        const auto drawn = watcher.drawn();
        for (int i = 0; i < updates; ++i) {
            if (drawn[static_cast<std::size_t>(i)])
                delays.push_back(std::chrono::duration<double, std::milli>(*drawn[static_cast<std::size_t>(i)] -
                                                                           sent[static_cast<std::size_t>(i)])
                                     .count());
        }
        std::printf("pointer updates sent %d, received by the host %zu, seen drawn %zu\n", updates, pointerEvents,
                    delays.size());
        std::printf("%-44s %10s %10s %10s\n", "delay, helper socket to drawn on X (ms)", "p50", "p95", "p99");
        std::printf("%-44s %10.2f %10.2f %10.2f\n", "measured", percentile(delays, 50), percentile(delays, 95),
                    percentile(delays, 99));
        std::printf("%-44s %10s %10.2f %10s\n", "goal", "", 30.0, "");
        std::printf("%-44s %10s\n", "CPU while moving (% of one core)", "");
        std::printf("%-44s %10.2f\n", "overlay's thread (events, scene, xcb)", 100 * cpu / wall);
        std::printf("%-44s %10.2f\n", "goal for the overlay", 2.0);
        std::printf("%-44s %10.2f\n", "X server (Xvfb) drawing it", 100 * xCpu / wall);

        asio::co_spawn(
            main, [&]() -> asio::awaitable<void> { co_await host->end(); }, asio::detached);
        runUntil(
            main, [&] { return ended; }, std::chrono::seconds(10));
        network.stop();
        return delays.size() * 10 >= static_cast<std::size_t>(updates) * 9 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "bench_pointer_latency: " << e.what() << "\n";
        return 1;
    }
}
