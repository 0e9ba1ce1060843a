// Video sending over loopback: a HostConnection shares 30 fps of 150 KB access units
// (a key frame every 24) with the session test server for a few seconds, then a plain
// Beast WebSocket client sends the same bytes at the same pace (the floor). For each
// it prints the median and 99th-percentile time from handing a unit over
// (submitVideo / async_write) to its last byte arriving at the server, and the CPU
// time of the sending network thread per MB sent. The plain client uses Beast's
// defaults except TCP_NODELAY; a second run gives it HostConnection's 64 KiB writes.
//   bench_connection_send [seconds, default 10] [host|plain: run only that one]

#include "core/async/ThreadName.h"
#include "core/connection/HostConnection.h"
#include "core/models/ContinuousClock.h"
#include "core/net/NetLimits.h"
#include "tests/support/IoThread.h"
#include "tests/support/SessionTestServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using vantorel::Bytes;

constexpr std::size_t unitBytes = 150'000;
constexpr int keyFrameInterval = 24;
constexpr auto framePeriod = std::chrono::nanoseconds(1'000'000'000 / 30);

/// Access units shaped like the encoder's: SPS + PPS + IDR for key frames, one slice
/// otherwise, then "#" and the unit's index in 8 hex digits, then filler without zero
/// bytes (so no start code appears inside).
std::vector<Bytes> makeUnits(int count) {
    std::vector<Bytes> units;
    units.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Bytes unit = i % keyFrameInterval == 0
                         ? Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88}
                         : Bytes{0, 0, 0, 1, 0x41, 0x9A};
        char tag[16];
        std::snprintf(tag, sizeof tag, "#%08x", static_cast<unsigned>(i));
        unit.insert(unit.end(), tag, tag + 9);
        unit.resize(unitBytes, 0x11);
        units.push_back(std::move(unit));
    }
    return units;
}

int indexOf(const std::string& data) {
    const auto at = data.find('#');
    if (at == std::string::npos || at + 9 > data.size()) {
        return -1;
    }
    return static_cast<int>(std::strtoul(data.substr(at + 1, 8).c_str(), nullptr, 16));
}

/// An io_context on its own thread whose CPU time can be read.
class NetworkThread {
public:
    NetworkThread()
        : work_(asio::make_work_guard(io_)), thread_([this] {
              vantorel::setCurrentThreadName("bench.network");
              io_.run();
          }) {}
    ~NetworkThread() {
        work_.reset();
        io_.stop();
        thread_.join();
    }
    asio::io_context& context() { return io_; }
    double cpuSeconds() {
        clockid_t clock;
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0) {
            throw std::runtime_error("no thread CPU clock");
        }
        timespec ts{};
        clock_gettime(clock, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

struct Result {
    std::vector<double> latenciesMs;
    double cpuSeconds = 0;
    std::size_t bytes = 0;
    std::size_t lost = 0;
};

/// Fills the latencies from the server's arrival times and the hand-over times.
void collect(const vantorel::test::ServerSocket& socket, const std::vector<SteadyClock::time_point>& handedOver,
             Result& result) {
    std::vector<bool> seen(handedOver.size());
    for (const auto& frame : socket.received()) {
        if (!frame.binary) {
            continue;
        }
        const int index = indexOf(frame.data);
        if (index < 0 || static_cast<std::size_t>(index) >= handedOver.size() ||
            seen[static_cast<std::size_t>(index)]) {
            continue;
        }
        seen[static_cast<std::size_t>(index)] = true;
        result.bytes += frame.data.size();
        result.latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(frame.arrival - handedOver[static_cast<std::size_t>(index)])
                .count());
    }
    result.lost = handedOver.size() - result.latenciesMs.size();
}

/// Paces `count` hand-overs at 30 per second, calling `handOver(i)` for each.
template <class F>
void paced(int count, std::vector<SteadyClock::time_point>& handedOver, F handOver) {
    const auto start = SteadyClock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + framePeriod * i);
        handedOver[static_cast<std::size_t>(i)] = SteadyClock::now();
        handOver(i);
    }
}

/// Events of the connection, consumed on the "main" executor.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    bool finished = false;
    std::vector<std::string> failures;
};

asio::awaitable<void> consume(std::shared_ptr<vantorel::EventStream<vantorel::HostEvent>> stream, EventLog* log) {
    for (;;) {
        std::optional<vantorel::HostEvent> event = co_await stream->next();
        std::lock_guard lock(log->mutex);
        if (!event) {
            log->finished = true;
            log->changed.notify_all();
            co_return;
        }
        if (event->is<vantorel::HostEvent::Connection>() &&
            *event == vantorel::HostEvent{vantorel::HostEvent::Connection{vantorel::ConnectionState::connected}}) {
            log->connected = true;
        }
        if (event->is<vantorel::HostEvent::Failure>()) {
            log->failures.push_back(event->describe());
        }
        log->changed.notify_all();
    }
}

Result runHostConnection(const std::vector<Bytes>& units) {
    vantorel::test::SessionTestServer session;
    session.updateSnapshot([](json::object& snapshot) {
        snapshot["helperConnected"] = true;
        snapshot["helperVideoGeneration"] = 1;
    });
    // The main io_context outlives the network one: handlers finishing on the network
    // thread hold main executors.
    vantorel::test::IoThread main("bench.main");
    NetworkThread network;
    EventLog log;
    auto connection = std::make_unique<vantorel::HostConnection>(network.context().get_executor(), session.url());
    asio::co_spawn(main.executor(), consume(connection->events(), &log), asio::detached);
    main.run(connection->start());
    {
        std::unique_lock lock(log.mutex);
        if (!log.changed.wait_for(lock, 10s, [&] { return log.connected || log.finished; }) || !log.connected) {
            throw std::runtime_error("the connection did not connect");
        }
    }
    main.run(connection->setSharing(false, false, "BENCH"));
    auto video = session.socket("video");
    if (!video) {
        throw std::runtime_error("no video channel");
    }

    Result result;
    std::vector<SteadyClock::time_point> handedOver(units.size());
    const double cpuBefore = network.cpuSeconds();
    paced(static_cast<int>(units.size()), handedOver, [&](int i) {
        // The capture side hands over a fresh buffer per unit, as the encoder does.
        connection->submitVideo(units[static_cast<std::size_t>(i)], vantorel::ContinuousClock::now());
    });
    // The channel's first message is the text "auth"; the units follow it.
    session.server().waitUntil([&] { return video->receivedCount() >= units.size() + 1; }, 30s);
    result.cpuSeconds = network.cpuSeconds() - cpuBefore;
    collect(*video, handedOver, result);
    if (const auto opened = session.server().sockets("video").size(); opened != 1) {
        std::fprintf(stderr, "the video channel was opened %zu times\n", opened);
    }
    {
        std::lock_guard lock(log.mutex);
        for (const auto& failure : log.failures) {
            std::fprintf(stderr, "connection: %s\n", failure.c_str());
        }
    }
    connection.reset();
    std::unique_lock lock(log.mutex);
    log.changed.wait_for(lock, 10s, [&] { return log.finished; });
    return result;
}

Result runPlainClient(const std::vector<Bytes>& units, std::optional<std::size_t> writeBuffer) {
    vantorel::test::TestServer server;
    NetworkThread network;
    beast::websocket::stream<beast::tcp_stream> ws(network.context());
    asio::ip::tcp::resolver resolver(network.context());
    const auto port = std::to_string(server.port());
    beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", port));
    // As HostConnection does; without it Nagle's algorithm holds each unit's last
    // segment for the server's delayed ACK (tens of milliseconds).
    beast::get_lowest_layer(ws).socket().set_option(asio::ip::tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + port, "/ws/BENCH/host/video");
    ws.binary(true);
    if (writeBuffer) {
        ws.write_buffer_bytes(*writeBuffer);
    }
    auto socket = server.waitForSocket("video");
    if (!socket) {
        throw std::runtime_error("the test server saw no socket");
    }

    // One write in flight; units due meanwhile wait in order, all on the network thread.
    std::deque<std::size_t> queue;
    bool writing = false;
    std::function<void()> writeNext = [&] {
        if (writing || queue.empty()) {
            return;
        }
        writing = true;
        const std::size_t index = queue.front();
        queue.pop_front();
        ws.async_write(asio::buffer(units[index]), [&](beast::error_code ec, std::size_t) {
            writing = false;
            if (ec) {
                std::fprintf(stderr, "plain client: %s\n", ec.message().c_str());
                return;
            }
            writeNext();
        });
    };

    Result result;
    std::vector<SteadyClock::time_point> handedOver(units.size());
    const double cpuBefore = network.cpuSeconds();
    paced(static_cast<int>(units.size()), handedOver, [&](int i) {
        asio::post(network.context(), [&, i] {
            queue.push_back(static_cast<std::size_t>(i));
            writeNext();
        });
    });
    server.waitUntil([&] { return socket->receivedCount() >= units.size(); }, 30s);
    result.cpuSeconds = network.cpuSeconds() - cpuBefore;
    collect(*socket, handedOver, result);
    std::promise<void> closed;
    asio::post(network.context(), [&] {
        ws.async_close(beast::websocket::close_code::normal, [&](beast::error_code) { closed.set_value(); });
    });
    closed.get_future().wait_for(5s);
    return result;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double cpuMsPerMB(const Result& r) {
    return r.bytes == 0 ? 0 : r.cpuSeconds * 1000.0 / (static_cast<double>(r.bytes) / 1e6);
}

void print(const char* name, const Result& r) {
    std::printf("%-16s units %4zu  lost %zu  p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms  CPU %7.3f ms per MB\n", name,
                r.latenciesMs.size(), r.lost, percentile(r.latenciesMs, 0.5), percentile(r.latenciesMs, 0.99),
                percentile(r.latenciesMs, 1.0), cpuMsPerMB(r));
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    try {
        const auto units = makeUnits(seconds * 30);
        std::printf("%d s of 30 fps, %zu-byte access units, a key frame every %d, loopback ws\n", seconds, unitBytes,
                    keyFrameInterval);
        const std::string only = argc > 2 ? argv[2] : "";
        Result host;
        Result plain;
        if (only != "plain") {
            host = runHostConnection(units);
            print("HostConnection", host);
        }
        if (only != "host") {
            plain = runPlainClient(units, std::nullopt);
            print("plain Beast", plain);
            // The same write size as HostConnection's sockets, to show where the
            // difference to Beast's defaults comes from.
            print("plain, 64 KiB", runPlainClient(units, vantorel::NetLimits::webSocketWriteBuffer));
        }
        if (!only.empty()) {
            return 0;
        }
        std::printf("CPU ratio HostConnection / plain: %.2f (goal <= 1.5); p99 goal < 5 ms\n",
                    cpuMsPerMB(plain) > 0 ? cpuMsPerMB(host) / cpuMsPerMB(plain) : 0.0);
        return host.lost == 0 && plain.lost == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_connection_send: %s\n", error.what());
        return 1;
    }
}
