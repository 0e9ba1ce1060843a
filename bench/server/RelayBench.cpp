// Relay benchmark: one vantorel-server process relays N sessions at once, each
// a host sending 30 fps of 100 KB H.264-shaped access units to one helper, on
// loopback. For every server thread count and N (a fresh server process each)
// it prints, side by side: the frames per second each host actually sent (a
// client that falls behind shows here), the delay added between the host's
// socket and the helper's socket (median and p99), the server's CPU and
// resident memory per session, the client's own CPU, how long per second the
// server's threads were runnable but waited for a CPU (the machine's other
// load shows there), and the frames sent and received. A second line tells
// where the slow frames were (how many took 50 ms or more, when they were sent,
// in how many sessions) next to the longest stall a real-time thread of the
// client saw meanwhile: slow frames in every session at the moment of a
// canary stall mean the machine itself stopped, not the relay. A third line
// gives the delay p99 of the frames that were not in flight during such a
// stall. (On these virtual machines, both CPUs busy at once makes the host
// stop the whole machine for 100 ms about once a second; at N = 200 the
// server and this client together come near that.)
// The client runs its sessions on several threads, one io_context each; a host
// writes ready-made masked frames straight to its socket (only the tag is
// written per frame), so the client's own cost stays small next to the server's.
// The hosts start spread over the frame period, as independent hosts would;
// --in-step makes them all send at the same instants (the worst case).
// --scale-out adds, after each row of one instance reached directly, a row of
// two instances sharing a private PostgreSQL database behind HAProxy (the
// configuration docs/deploy.md gives), every socket through the proxy: the
// delay then includes the proxy's hop, and the CPU per session is that of both
// instances and the proxy together (the proxy's share on a line of its own).
// --warm-up S sets how long the hosts send before the measurement starts (1 s).
// --metrics adds, after each row of one instance reached directly, a row of the
// same with its metrics on (--metrics-listen) and scraped once a second meanwhile.
//   bench_server_relay [--seconds S] [--warm-up S] [--server-threads 1,2] [--client-threads K] [--in-step]
//                      [--timeline] [--scale-out] [--metrics] [N ...]
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestClient.h"
#include "tests/support/HaproxyProcess.h"
#include "tests/support/PostgresCluster.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace vantorel::server::testing;
using Socket = websocket::stream<beast::tcp_stream>;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t frameBytes = 100'000;
constexpr auto framePeriod = std::chrono::microseconds(33'333);

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

std::unique_ptr<Socket> openSocket(asio::io_context& io, std::uint16_t port, const std::string& path,
                                   const json::object& auth, const std::string& expect) {
    auto ws = std::make_unique<Socket>(io);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
    ws->handshake("127.0.0.1:" + std::to_string(port), path);
    ws->read_message_max(4 * 1024 * 1024);
    ws->write(asio::buffer(json::serialize(auth)));
    for (;;) {
        beast::flat_buffer buffer;
        ws->read(buffer);
        auto reply = json::parse(beast::buffers_to_string(buffer.data())).as_object();
        if (reply["type"].as_string() == expect) break;
    }
    return ws;
}

// A whole client-to-server binary frame around `payload`: FIN, 64-bit length,
// and a zero masking key, so the payload goes out as it is and its tag can be
// rewritten in place before each write. The server unmasks it as any other.
std::vector<std::uint8_t> maskedFrame(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame{0x82, 0x80 | 127};
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
    frame.insert(frame.end(), 4, 0);  // masking key
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}
constexpr std::size_t frameHeader = 2 + 8 + 4;

struct Session {
    std::unique_ptr<Socket> control, video, helper;
    std::vector<std::uint8_t> keyframe, delta;  // whole frames (maskedFrame)
    std::uint64_t sent = 0, sentMeasured = 0, received = 0;
    std::vector<std::int64_t> delaysNs;
    std::vector<std::int64_t> sentAtNs;  // the tag of each measured frame, beside its delay
};

void writeTag(std::vector<std::uint8_t>& frame, bool keyframe, std::uint64_t tag) {
    // The tag sits right after the slice header byte (see makeAccessUnit).
    const std::size_t at = frameHeader + (keyframe ? 4 + 7 + 4 + 4 + 4 + 1 : 4 + 1);
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
        frame[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(digits[(tag >> (60 - 4 * i)) & 15]);
}

asio::awaitable<void> hostLoop(Session& s, SteadyClock::time_point first, SteadyClock::time_point measureFrom,
                               SteadyClock::time_point until) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto& socket = beast::get_lowest_layer(*s.video).socket();
    timer.expires_at(first);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto next = first;
    std::uint64_t index = 0;
    while (SteadyClock::now() < until) {
        const bool key = index % 24 == 0;
        auto& frame = key ? s.keyframe : s.delta;
        writeTag(frame, key, static_cast<std::uint64_t>(nowNs()));
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        ++s.sent;
        if (SteadyClock::now() >= measureFrom) ++s.sentMeasured;
        ++index;
        next += framePeriod;
        const auto now = SteadyClock::now();
        while (next < now) {  // the writer fell behind: skip frames, keep the pace
            next += framePeriod;
            ++index;
        }
        timer.expires_at(next);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<void> helperLoop(Session& s, SteadyClock::time_point measureFrom) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await s.helper->async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        const auto received = nowNs();
        if (!s.helper->got_text()) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer.cdata().data());
            if (bytes[0] == 1) {
                const auto tag = static_cast<std::int64_t>(accessUnitTag(bytes + 1, buffer.size() - 1));
                ++s.received;
                if (SteadyClock::time_point(std::chrono::nanoseconds(tag)) >= measureFrom) {
                    s.delaysNs.push_back(received - tag);
                    s.sentAtNs.push_back(tag);
                }
            }
        }
        buffer.consume(buffer.size());
    }
}

// The CPUs this process may run on: all of them, or those taskset gave it.
std::vector<unsigned> allowedCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<unsigned> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    if (cpus.empty())
        for (unsigned cpu = 0; cpu < std::max(1u, std::thread::hardware_concurrency()); ++cpu) cpus.push_back(cpu);
    return cpus;
}

// Threads, one held on each CPU, that ask to wake every millisecond and keep
// the longest time one overslept. It runs at real-time priority where the process may ask for it,
// so that only a stall of the whole machine (the virtual CPU not running, an
// interrupt storm) keeps it from waking on time, not our own threads' load.
class StallCanary {
public:
    // One thread for each CPU this process may run on (taskset narrows it), so
    // that a run held on two CPUs of a larger machine watches exactly those.
    StallCanary() {
        for (const unsigned cpu : allowedCpus())
            threads_.emplace_back([this, cpu](std::stop_token stop) { run(stop, cpu); });
    }
    bool realTime() const { return realTime_.load(); }
    // The longest oversleep and when it ended, since `from`.
    std::int64_t longestNs() const { return longestNs_.load(); }
    std::int64_t longestAtNs() const { return longestAtNs_.load(); }
    int over10ms() const { return over10ms_.load(); }
    void reset() {
        longestNs_ = 0;
        longestAtNs_ = 0;
        over10ms_ = 0;
        std::scoped_lock lock(mutex_);
        stalls_.clear();
    }
    // The stalls of 10 ms or more, as [from, to] on the steady clock (ns).
    std::vector<std::pair<std::int64_t, std::int64_t>> stalls() const {
        std::scoped_lock lock(mutex_);
        return stalls_;
    }

private:
    void run(const std::stop_token& stop, unsigned cpu) {
        // One per CPU, held there: a virtual CPU the host stops shows on its own canary.
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        realTime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop.stop_requested()) {
            next.tv_nsec += 1'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::int64_t late = (now.tv_sec - next.tv_sec) * 1'000'000'000LL + (now.tv_nsec - next.tv_nsec);
            if (late > 10'000'000) {
                ++over10ms_;
                const std::int64_t end = nowNs();
                std::scoped_lock lock(mutex_);
                stalls_.emplace_back(end - late, end);
            }
            if (late > longestNs_.load()) {
                longestNs_ = late;
                longestAtNs_ = nowNs();
            }
            if (late > 1'000'000) next = now;  // no burst of catch-up wakes
        }
    }
    std::atomic<bool> realTime_{false};
    std::atomic<std::int64_t> longestNs_{0}, longestAtNs_{0};
    std::atomic<int> over10ms_{0};
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::int64_t>> stalls_;
    std::vector<std::jthread> threads_;
};

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Seconds the process's threads have spent runnable but waiting for a CPU
// (the scheduler's run-queue wait, /proc/<pid>/task/*/schedstat).
double runQueueWaitSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long running = 0, waiting = 0;
        if (stat >> running >> waiting) total += static_cast<double>(waiting) / 1e9;
    }
    return total;
}

double percentile(std::vector<std::int64_t>& values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return static_cast<double>(values[index]) / 1e6;
}

struct Options {
    double seconds = 5;
    double warmUp = 1;  // seconds of sending before the measurement starts
    std::vector<int> serverThreads{1, 2};
    unsigned clientThreads = std::max<unsigned>(2, static_cast<unsigned>(allowedCpus().size()));
    std::vector<int> counts;
    bool inStep = false;    // every host sends at the same instants
    bool timeline = false;  // print the delay per 100 ms of sending time
    bool scaleOut = false;  // also two instances behind HAProxy, sharing PostgreSQL
    bool metrics = false;   // also one instance with its metrics on and scraped
};

std::vector<int> numberList(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
    return out;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return std::string(argv[++i]);
        };
        if (a == "--seconds") {
            o.seconds = std::stod(value());
        } else if (a == "--warm-up") {
            o.warmUp = std::stod(value());
        } else if (a == "--server-threads") {
            o.serverThreads = numberList(value());
        } else if (a == "--in-step") {
            o.inStep = true;
        } else if (a == "--timeline") {
            o.timeline = true;
        } else if (a == "--scale-out") {
            o.scaleOut = true;
        } else if (a == "--metrics") {
            o.metrics = true;
        } else if (a == "--client-threads") {
            o.clientThreads = static_cast<unsigned>(std::stoi(value()));
        } else {
            o.counts.push_back(std::stoi(a));
        }
    }
    if (o.counts.empty()) o.counts = {1, 50, 200};
    return o;
}

struct Row {
    std::string setup;              // "direct" (one instance) or "2+proxy"
    double proxyCpuPerSession = 0;  // % of one core, within cpuPerSession
    int serverThreads = 0;
    int sessions = 0;
    double sentFps = 0;  // per session
    double p50 = 0, p99 = 0;
    double cpuPerSession = 0;  // % of one core
    double rssPerSession = 0;  // KiB
    double clientCpu = 0;      // % of one core, the whole client
    double serverWaits = 0;    // ms per second the server's threads waited for a CPU
    std::uint64_t sent = 0, received = 0;
    // Where the slow frames were: how many took 50 ms or more, from when to
    // when they were sent (s after the measurement began), in how many
    // sessions; and the canary's longest stall, when.
    std::size_t slowFrames = 0, slowSessions = 0;
    double slowFrom = 0, slowTo = 0;
    double canaryLongest = 0, canaryAt = 0;  // ms, s
    int canaryOver10 = 0;
    bool canaryRealTime = false;
    // The delay of the frames that were not in flight while the canary stalled
    // 10 ms or more, and how many were.
    double p99Outside = 0;
    std::size_t inStalls = 0;
};

// What the clients talk to: one server process, or two behind HAProxy with their
// accounts in a fresh database of `cluster`.
struct Deployment {
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::unique_ptr<vantorel::testing::HaproxyProcess> proxy;
    std::uint16_t port = 0;  // where the clients connect

    Deployment(int serverThreads, vantorel::testing::PostgresCluster* cluster, bool metrics) {
        std::vector<std::string> arguments{"--max-rooms-per-account",
                                           "1000",
                                           "--max-rooms",
                                           "1000",
                                           "--max-connections",
                                           "100000",
                                           "--max-connections-per-address",
                                           "100000",
                                           "--threads",
                                           std::to_string(serverThreads)};
        if (metrics) arguments.insert(arguments.end(), {"--metrics-listen", "127.0.0.1:0"});
        if (!cluster) {
            servers.push_back(std::make_unique<ServerProcess>());
            servers.back()->start(VANTOREL_SERVER_BINARY, VANTOREL_WEB_ROOT, arguments);
            port = servers.back()->port();
            return;
        }
        using vantorel::testing::HaproxyProcess;
        port = HaproxyProcess::freePort();
        const std::string database = cluster->createDatabase();
        std::vector<HaproxyProcess::Instance> instances;
        for (const char* id : {"a", "b"}) {
            auto withInstance = arguments;
            withInstance.insert(withInstance.end(),
                                {"--db", database, "--instance", id, "--origin",
                                 "http://127.0.0.1:" + std::to_string(port), "--trusted-proxy", "127.0.0.1"});
            servers.push_back(std::make_unique<ServerProcess>());
            servers.back()->start(VANTOREL_SERVER_BINARY, VANTOREL_WEB_ROOT, withInstance);
            instances.push_back({id, servers.back()->port()});
        }
        proxy = std::make_unique<HaproxyProcess>(HaproxyProcess::config(port, instances), port);
    }
    double serverCpu() const {
        double total = 0;
        for (const auto& s : servers) total += s->cpuSeconds();
        return total;
    }
    double proxyCpu() const { return proxy ? cpuSecondsOf(std::to_string(proxy->pid())) : 0; }
    std::size_t residentBytes() const {
        std::size_t total = 0;
        for (const auto& s : servers) total += s->residentBytes();
        return total;
    }
    double runQueueWait() const {
        double total = 0;
        for (const auto& s : servers) total += runQueueWaitSeconds(s->pid());
        if (proxy) total += runQueueWaitSeconds(proxy->pid());
        return total;
    }
    void stop() {
        proxy.reset();
        for (auto& s : servers) s->stop();
    }
};

Row run(int serverThreads, int n, const Options& options, StallCanary& canary,
        vantorel::testing::PostgresCluster* cluster, bool metrics = false) {
    Deployment server(serverThreads, cluster, metrics);
    const std::string token = deviceToken(server.port, "bench@example.com");
    const std::size_t rssBefore = server.residentBytes();

    std::vector<std::unique_ptr<asio::io_context>> ios;
    for (unsigned i = 0; i < options.clientThreads; ++i) ios.push_back(std::make_unique<asio::io_context>());
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < n; ++i) {
        auto& io = *ios[static_cast<std::size_t>(i) % ios.size()];
        auto created = httpRequest(server.port, "POST", "/api/sessions", {{"Authorization", "Bearer " + token}});
        auto c = created.json();
        const std::string room(c["roomId"].as_string());
        const std::string clientId = "bench-" + std::to_string(i);
        auto s = std::make_unique<Session>();
        json::object auth{{"type", "auth"}, {"token", c["hostToken"]}, {"clientId", clientId}};
        s->control = openSocket(io, server.port, "/ws/" + room + "/host/control", auth, "snapshot");
        s->control->write(
            asio::buffer(std::string(R"({"type":"state","sharing":true,"systemAudio":false,"microphone":false})")));
        s->video = openSocket(io, server.port, "/ws/" + room + "/host/video", auth, "ready");
        json::object helperAuth{{"type", "auth"}, {"token", c["helperToken"]}, {"video", true}};
        s->helper = openSocket(io, server.port, "/ws/" + room + "/helper", helperAuth, "snapshot");
        s->keyframe = maskedFrame(makeAccessUnit(true, frameBytes, 0));
        s->delta = maskedFrame(makeAccessUnit(false, frameBytes, 0));
        sessions.push_back(std::move(s));
    }
    const auto start = SteadyClock::now();
    const auto measureFrom =
        start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(options.warmUp));
    const auto until =
        measureFrom + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(options.seconds));
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        auto& io = *ios[i % ios.size()];
        // Hosts are independent: unless told to start in step, each starts at its own point of the frame period.
        const auto phase =
            options.inStep
                ? SteadyClock::duration::zero()
                : std::chrono::duration_cast<SteadyClock::duration>(framePeriod * static_cast<std::int64_t>(i) / n);
        asio::co_spawn(io, hostLoop(*sessions[i], start + phase, measureFrom, until), asio::detached);
        asio::co_spawn(io, helperLoop(*sessions[i], measureFrom), asio::detached);
    }
    std::vector<std::jthread> clients;
    // The last frames get 300 ms to arrive.
    for (auto& io : ios) clients.emplace_back([&io, until] { io->run_until(until + std::chrono::milliseconds(300)); });

    // With metrics on, a scrape every second from the warm-up to the end (Prometheus' usual interval is 15 s).
    std::jthread scraper;
    if (metrics) {
        scraper = std::jthread([port = server.servers.front()->metricsPort(), until](std::stop_token stop) {
            for (auto next = SteadyClock::now(); !stop.stop_requested() && next < until;
                 next += std::chrono::seconds(1)) {
                std::this_thread::sleep_until(next);
                if (httpRequest(port, "GET", "/metrics").status != 200) std::cerr << "a scrape failed\n";
            }
        });
    }
    std::this_thread::sleep_until(measureFrom);
    canary.reset();
    const double cpu0 = server.serverCpu();
    const double proxy0 = server.proxyCpu();
    const double client0 = processCpuSeconds();
    const double waits0 = server.runQueueWait();
    const auto wall0 = SteadyClock::now();
    std::this_thread::sleep_until(until);
    const double proxyCpu = server.proxyCpu() - proxy0;
    const double cpu = server.serverCpu() - cpu0 + proxyCpu;
    const double clientCpu = processCpuSeconds() - client0;
    const double waits = server.runQueueWait() - waits0;
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wall0).count();
    const std::size_t rss = server.residentBytes();
    const double canaryLongest = static_cast<double>(canary.longestNs()) / 1e6;
    const auto canaryAt = canary.longestAtNs();
    const int canaryOver10 = canary.over10ms();
    const auto stalls = canary.stalls();
    clients.clear();  // joins

    Row row;
    row.setup = cluster ? "2+proxy" : metrics ? "metrics" : "direct";
    row.proxyCpuPerSession = proxyCpu / wall * 100 / n;
    row.serverThreads = serverThreads;
    row.sessions = n;
    std::vector<std::int64_t> delays;
    std::uint64_t sentMeasured = 0;
    const std::int64_t measureFromNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(measureFrom.time_since_epoch()).count();
    std::int64_t slowFirst = std::numeric_limits<std::int64_t>::max(), slowLast = 0;
    std::vector<std::int64_t> delaysOutside;
    for (auto& s : sessions) {
        delays.insert(delays.end(), s->delaysNs.begin(), s->delaysNs.end());
        bool slow = false;
        for (std::size_t i = 0; i < s->delaysNs.size(); ++i) {
            const std::int64_t sentAt = s->sentAtNs[i], receivedAt = sentAt + s->delaysNs[i];
            const bool inStall = std::any_of(stalls.begin(), stalls.end(), [&](const auto& stall) {
                return stall.first < receivedAt && stall.second > sentAt;
            });
            if (inStall)
                ++row.inStalls;
            else
                delaysOutside.push_back(s->delaysNs[i]);
            if (s->delaysNs[i] < 50'000'000) continue;
            slow = true;
            ++row.slowFrames;
            slowFirst = std::min(slowFirst, s->sentAtNs[i]);
            slowLast = std::max(slowLast, s->sentAtNs[i]);
        }
        row.slowSessions += slow ? 1 : 0;
        row.sent += s->sent;
        row.received += s->received;
        sentMeasured += s->sentMeasured;
        boost::system::error_code ignored;
        beast::get_lowest_layer(*s->control).socket().close(ignored);
        beast::get_lowest_layer(*s->video).socket().close(ignored);
        beast::get_lowest_layer(*s->helper).socket().close(ignored);
    }
    for (auto& io : ios) {
        io->restart();
        io->run_for(std::chrono::milliseconds(50));
    }
    row.sentFps = static_cast<double>(sentMeasured) / wall / n;
    row.p50 = percentile(delays, 0.5);
    row.p99 = percentile(delays, 0.99);
    row.p99Outside = percentile(delaysOutside, 0.99);
    if (options.timeline) {
        // Per 100 ms of sending time: frames, median and largest delay, and the stalls that began in it.
        std::vector<std::vector<std::int64_t>> bins(static_cast<std::size_t>(options.seconds * 10) + 2);
        for (auto& s : sessions) {
            for (std::size_t i = 0; i < s->delaysNs.size(); ++i) {
                const auto bin =
                    static_cast<std::size_t>(std::max<std::int64_t>(0, s->sentAtNs[i] - measureFromNs) / 100'000'000);
                if (bin < bins.size()) bins[bin].push_back(s->delaysNs[i]);
            }
        }
        for (std::size_t b = 0; b < bins.size(); ++b) {
            if (bins[b].empty()) continue;
            const double median = percentile(bins[b], 0.5), largest = percentile(bins[b], 1.0);
            std::printf("%13s %4.1f s: %5zu frames, median %7.2f ms, largest %7.2f ms", "", static_cast<double>(b) / 10,
                        bins[b].size(), median, largest);
            for (const auto& stall : stalls) {
                const auto at = stall.first - measureFromNs;
                if (at >= static_cast<std::int64_t>(b) * 100'000'000 &&
                    at < static_cast<std::int64_t>(b + 1) * 100'000'000)
                    std::printf(", canary stalled %.1f ms", static_cast<double>(stall.second - stall.first) / 1e6);
            }
            std::printf("\n");
        }
    }
    row.cpuPerSession = cpu / wall * 100 / n;
    row.clientCpu = clientCpu / wall * 100;
    row.serverWaits = waits / wall * 1000;
    row.rssPerSession = rss > rssBefore ? static_cast<double>(rss - rssBefore) / 1024 / n : 0;
    if (row.slowFrames > 0) {
        row.slowFrom = static_cast<double>(slowFirst - measureFromNs) / 1e9;
        row.slowTo = static_cast<double>(slowLast - measureFromNs) / 1e9;
    }
    row.canaryLongest = canaryLongest;
    row.canaryAt = canaryAt > 0 ? static_cast<double>(canaryAt - measureFromNs) / 1e9 : 0;
    row.canaryOver10 = canaryOver10;
    row.canaryRealTime = canary.realTime();
    server.stop();
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\nusage: bench_server_relay [--seconds S] [--server-threads 1,2] "
                  << "[--client-threads K] [--in-step] [--timeline] [--scale-out] [--metrics] [--warm-up S] [N ...]\n";
        return 2;
    }
    std::printf(
        "Relay benchmark: a fresh server process per row, per session 30 fps x %zu KB frames host -> helper, "
        "%.0f s measured after %.1f s of warm-up, client on %u threads, hosts %s\n",
        frameBytes / 1000, options.seconds, options.warmUp, options.clientThreads,
        options.inStep ? "in step" : "spread over the frame period");
    std::unique_ptr<vantorel::testing::PostgresCluster> cluster;
    if (options.scaleOut) {
        if (!vantorel::testing::PostgresCluster::binaries() || !vantorel::testing::HaproxyProcess::binary()) {
            std::cerr << "--scale-out needs PostgreSQL and haproxy (scripts/install-deps.sh installs them)\n";
            return 1;
        }
        cluster = std::make_unique<vantorel::testing::PostgresCluster>();
        std::printf("Scale-out rows: two instances behind HAProxy, accounts in PostgreSQL (cluster up in %lld ms)\n",
                    static_cast<long long>(cluster->startTime().count()));
    }
    std::printf("%8s %7s %5s %11s %10s %10s %13s %13s %11s %12s %10s %10s\n", "setup", "threads", "N", "sent fps/s",
                "delay p50", "delay p99", "CPU/session", "RSS/session", "client CPU", "server wait", "frames in",
                "frames out");
    StallCanary canary;
    for (const int threads : options.serverThreads) {
        for (const int n : options.counts) {
            // One instance reached directly, then (with --scale-out) two behind the proxy, side by side.
            struct Setup {
                vantorel::testing::PostgresCluster* cluster;
                bool metrics;
            };
            std::vector<Setup> deployments{{nullptr, false}};
            if (options.metrics) deployments.push_back({nullptr, true});
            if (cluster) deployments.push_back({cluster.get(), false});
            for (const auto [deployment, metrics] : deployments) {
                const Row r = run(threads, n, options, canary, deployment, metrics);
                std::printf("%8s %7d %5d %11.1f %8.2fms %8.2fms %12.2f%% %10.0fKiB %10.0f%% %8.0fms/s %10llu %10llu\n",
                            r.setup.c_str(), r.serverThreads, r.sessions, r.sentFps, r.p50, r.p99, r.cpuPerSession,
                            r.rssPerSession, r.clientCpu, r.serverWaits, static_cast<unsigned long long>(r.sent),
                            static_cast<unsigned long long>(r.received));
                if (deployment) {
                    std::printf("%22s of the CPU per session, HAProxy's: %.2f%%, the two instances': %.2f%%\n", "",
                                r.proxyCpuPerSession, r.cpuPerSession - r.proxyCpuPerSession);
                }
                std::printf("%22s frames >= 50 ms: %zu in %zu sessions", "", r.slowFrames, r.slowSessions);
                if (r.slowFrames > 0) std::printf(", sent %.2f-%.2f s", r.slowFrom, r.slowTo);
                std::printf("; %s canary's longest stall %.1f ms at %.2f s, %d over 10 ms\n",
                            r.canaryRealTime ? "real-time" : "normal-priority", r.canaryLongest, r.canaryAt,
                            r.canaryOver10);
                std::printf(
                    "%22s delay p99 of the frames not in flight during those stalls: %.2f ms (%zu frames left out)\n",
                    "", r.p99Outside, r.inStalls);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
