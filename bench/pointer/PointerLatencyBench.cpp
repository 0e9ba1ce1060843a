// The helper's pointer to the host's X server, on loopback, in two runs on one host and overlay.
// The host: the app's HostConnection (declaring the pointer extension) hands each message as an
// event to the main executor, which puts it into a PointerScene and shows it with
// XcbPointerOverlay on a private Xvfb (the model's own path, without its published fields). A
// second X client watches the root with DAMAGE and notes when and where each ring is drawn.
//  1. From the helper's socket: a socket sends a pointer place every 1/60 s (as the page does at
//     most) through a vantorel-server process.
//  2. From the page's event: headless Chromium (pagePointer.mjs) opens the invite and moves the
//     mouse over the real page at 60 a second (DevTools input events); the page's own
//     pointermove events, timed on the wall clock (performance.timeOrigin + event.timeStamp), go
//     through the page's sending (coalescing included), the real server and the host. The
//     drawing is timed on the same clock (CLOCK_REALTIME) here.
// Prints each run's delay p50/p95/p99 beside the goal (p95 ≤ 30 ms), and the CPU of the overlay's
// thread and of the X server while the pointer moves, beside the goal for the overlay (≤ 2 % of
// one core).
//   bench_pointer_latency [updates]   (default 600 per run: 10 s each)
#include "app/overlay/x11/XcbPointerOverlay.h"
#include "core/connection/HostConnection.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestClient.h"
#include "tests/server/browser/VideoPump.h"
#include "tests/support/IoThread.h"
#include "tests/support/XvfbServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace vantorel;
// The wall clock: the page's event times are on it too.
using Clock = std::chrono::system_clock;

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

// Notes the centre and time of every ring-sized rectangle of damage on the root.
class DrawWatcher {
public:
    struct Seen {
        Clock::time_point at;
        double centreX = 0;
    };

    explicit DrawWatcher(const std::string& display) {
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
        seen_.reserve(8192);
        thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
    }
    ~DrawWatcher() {
        thread_.request_stop();
        // Wakes the blocking read: the socket is shut down, the thread ends, then the connection goes.
        ::shutdown(xcb_get_file_descriptor(c_), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        xcb_disconnect(c_);
    }

    std::vector<Seen> seen() {
        std::scoped_lock lock(mutex_);
        return seen_;
    }

private:
    void watch(std::stop_token stop) {
        while (!stop.stop_requested()) {
            xcb_generic_event_t* event = xcb_wait_for_event(c_);
            if (!event) return;
            const auto now = Clock::now();
            if ((event->response_type & 0x7f) == firstEvent_ + XCB_DAMAGE_NOTIFY) {
                const auto& area = reinterpret_cast<const xcb_damage_notify_event_t*>(event)->area;
                // Only the ring's size of damage: the ring drawn (or its old place uncovered).
                if (area.width <= 40 && area.height <= 40) {
                    std::scoped_lock lock(mutex_);
                    seen_.push_back({now, area.x + area.width / 2.0});
                }
            }
            std::free(event);
        }
    }

    xcb_connection_t* c_ = nullptr;
    std::uint8_t firstEvent_ = 0;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::jthread thread_;
};

// A place sent (a fraction of the monitor's width) and when.
struct Sent {
    double x = 0;
    Clock::time_point at;
};

// Each place's delay to the first ring drawn there after it was sent (within 1 s: a sweep
// comes back to a place only after 3.3 s); places never drawn (coalesced away) have none.
std::vector<double> delaysOf(const std::vector<Sent>& sent, const std::vector<DrawWatcher::Seen>& seen) {
    std::vector<double> delays;
    for (const auto& s : sent) {
        const double px = s.x * (screenWidth - 1);
        auto it = std::lower_bound(seen.begin(), seen.end(), s.at,
                                   [](const DrawWatcher::Seen& d, Clock::time_point t) { return d.at < t; });
        for (; it != seen.end() && it->at - s.at < std::chrono::seconds(1); ++it) {
            if (std::abs(it->centreX - px) <= 2.5) {
                delays.push_back(std::chrono::duration<double, std::milli>(it->at - s.at).count());
                break;
            }
        }
    }
    return delays;
}

// A child process with its standard output read line by line on a thread of its own.
class LineChild {
public:
    explicit LineChild(const std::vector<std::string>& argv) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (failed != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + argv[0]);
        }
        reader_ = std::jthread([this, fd = out[0]] {
            std::string pending;
            char buffer[65536];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                    std::scoped_lock lock(mutex_);
                    lines_.push_back(pending.substr(0, end));
                }
            }
            ::close(fd);
            done_ = true;
        });
    }
    ~LineChild() {
        if (!done_) ::kill(pid_, SIGTERM);
        reader_.join();
        ::waitpid(pid_, nullptr, 0);
    }

    std::vector<std::string> lines() {
        std::scoped_lock lock(mutex_);
        return lines_;
    }
    // Its output has ended (it exited).
    bool done() const { return done_; }

private:
    pid_t pid_ = -1;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<bool> done_{false};
    std::jthread reader_;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One run's figures.
struct Run {
    std::string name;
    std::size_t sent = 0;
    std::vector<double> delays;
    double overlayCpu = 0;  // % of one core
    double xCpu = 0;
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

        // The page shows (and takes the pointer over) a picture: a small grey one, 30 a second,
        // while a helper watches.
        VideoPump video(*host, 640, 360, [](std::string text) { std::cerr << "video: " << text << "\n"; });
        video.setColour(Colour{128, 128, 128});
        PointerScene scene;
        std::optional<SessionCredentials> credentials;
        std::optional<std::string> invite;
        bool connected = false;
        bool sharing = false;
        bool ended = false;
        std::size_t pointerEvents = 0;
        asio::co_spawn(
            main,
            [&]() -> asio::awaitable<void> {
                auto events = host->events();
                while (auto event = co_await events->next()) {
                    if (const auto* created = event->get<HostEvent::Created>()) {
                        credentials = created->credentials;
                        invite = created->invite;
                    }
                    if (const auto* snapshot = event->get<HostEvent::Snapshot>()) {
                        const SessionSnapshot& sn = snapshot->snapshot;
                        video.setWatching(sn.helperConnected && sn.helperVideoGeneration && *sn.helperVideoGeneration);
                    }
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

        DrawWatcher watcher(xvfb.displayName());
        // Runs `drive` (until it says done) with the CPU of this thread (the overlay's) and the X server noted.
        const auto measured = [&](Run& run, const std::function<bool()>& started, const std::function<bool()>& done) {
            runUntil(main, started, std::chrono::seconds(60));
            const double cpuBefore = threadCpuSeconds();
            const double xBefore = server::testing::cpuSecondsOf(std::to_string(xvfb.pid()));
            const auto wallBefore = Clock::now();
            runUntil(main, done, std::chrono::seconds(120));
            const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
            run.overlayCpu = 100 * (threadCpuSeconds() - cpuBefore) / wall;
            run.xCpu = 100 * (server::testing::cpuSecondsOf(std::to_string(xvfb.pid())) - xBefore) / wall;
        };

        // 1. From the helper's socket.
        Run socketRun;
        socketRun.name = "from the helper's socket";
        {
            std::vector<Sent> sent(static_cast<std::size_t>(updates));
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
                    auto next = std::chrono::steady_clock::now();
                    for (int i = 0; i < updates; ++i) {
                        next += std::chrono::microseconds(16'667);
                        std::this_thread::sleep_until(next);
                        const json::object m{{"type", "pointer"}, {"visible", true}, {"x", placeX(i)}, {"y", 0.5}};
                        const std::string text = json::serialize(m);
                        sent[static_cast<std::size_t>(i)] = {placeX(i), Clock::now()};
                        socket.sendText(text);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last ones land
                } catch (const std::exception& e) {
                    helperError = e.what();
                }
                helperDone = true;
            });
            measured(
                socketRun, [] { return true; }, [&] { return helperDone.load(); });
            helper.join();
            if (!helperError.empty()) throw std::runtime_error(helperError);
            socketRun.sent = sent.size();
            socketRun.delays = delaysOf(sent, watcher.seen());
        }
        const std::size_t socketPointerEvents = pointerEvents;

        // 2. From the page's event, in headless Chromium.
        Run pageRun;
        pageRun.name = "from the page's pointermove (Chromium)";
        std::string clockLine;
        {
            LineChild page({VANTOREL_NODE_BINARY, VANTOREL_PAGE_SCRIPT, *invite, VANTOREL_NODE_MODULES,
                            std::to_string(updates), std::to_string(placesPerSweep), std::to_string(firstX),
                            std::to_string(stepX)});
            measured(
                pageRun, [&] { return page.done() || contains(page.lines(), "moving"); }, [&] { return page.done(); });
            const auto lines = page.lines();
            if (!contains(lines, "moving") || lines.empty()) throw std::runtime_error("the page run did not move");
            for (const auto& line : lines)
                if (line.rfind("clock ", 0) == 0) clockLine = line;
            const json::value result = json::parse(lines.back());
            std::vector<Sent> sent;
            for (const auto& e : result.at("events").as_array()) {
                const auto& pair = e.as_array();
                const double ms = pair.at(1).to_number<double>();
                sent.push_back(
                    {pair.at(0).to_number<double>(), Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double, std::milli>(ms)))});
            }
            pageRun.sent = sent.size();
            pageRun.delays = delaysOf(sent, watcher.seen());
        }

        std::printf(
            "pointer updates: socket run sent %zu, page run's pointermove events %zu; host received %zu + %zu\n",
            socketRun.sent, pageRun.sent, socketPointerEvents, pointerEvents - socketPointerEvents);
        std::printf("(%s; a page event whose place the page coalesced away is never drawn)\n", clockLine.c_str());
        std::printf("%-44s %8s %8s %8s %12s\n", "delay to drawn on the X server (ms)", "p50", "p95", "p99",
                    "seen drawn");
        for (const Run* run : {&socketRun, &pageRun})
            std::printf("%-44s %8.2f %8.2f %8.2f %5zu / %zu\n", run->name.c_str(), percentile(run->delays, 50),
                        percentile(run->delays, 95), percentile(run->delays, 99), run->delays.size(), run->sent);
        std::printf("%-44s %8s %8.2f\n", "goal (from the page's event)", "", 30.0);
        std::printf("%-44s %12s %12s\n", "CPU while moving (% of one core)", "socket run", "page run");
        std::printf("%-44s %12.2f %12.2f\n", "overlay's thread (events, scene, xcb)", socketRun.overlayCpu,
                    pageRun.overlayCpu);
        std::printf("%-44s %12.2f\n", "goal for the overlay", 2.0);
        std::printf("%-44s %12.2f %12.2f\n", "X server (Xvfb) drawing it", socketRun.xCpu, pageRun.xCpu);

        asio::co_spawn(
            main, [&]() -> asio::awaitable<void> { co_await host->end(); }, asio::detached);
        runUntil(
            main, [&] { return ended; }, std::chrono::seconds(10));
        network.stop();
        // The socket's places are all sent and drawn; the page sends at most 60 a second of its events.
        return socketRun.delays.size() * 10 >= socketRun.sent * 9 && pageRun.delays.size() * 2 >= pageRun.sent ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "bench_pointer_latency: " << e.what() << "\n";
        return 1;
    }
}
