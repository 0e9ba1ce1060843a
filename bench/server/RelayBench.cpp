// Relay benchmark: one vantorel-server process relays N sessions at once, each
// a host sending 30 fps of 100 KB H.264-shaped access units to one helper, on
// loopback. Prints the server's CPU per session and the delay added between
// the host's socket and the helper's socket (median and p99), for N = 1, 10, 50.
//   bench_server_relay [seconds per N, default 5] [N ...]
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestClient.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>


#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace vantorel::server::testing;
using Socket = websocket::stream<beast::tcp_stream>;

namespace {

constexpr std::size_t frameBytes = 100'000;
constexpr auto framePeriod = std::chrono::microseconds(33'333);

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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

struct Session {
    std::unique_ptr<Socket> control, video, helper;
    std::vector<std::uint8_t> keyframe, delta;
    std::uint64_t sent = 0, skipped = 0, received = 0;
    std::vector<std::int64_t> delaysNs;
};

void writeTag(std::vector<std::uint8_t>& frame, bool keyframe, std::uint64_t tag) {
    // The tag sits right after the slice header byte (see makeAccessUnit).
    const std::size_t at = keyframe ? 4 + 7 + 4 + 4 + 4 + 1 : 4 + 1;
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
        frame[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(digits[(tag >> (60 - 4 * i)) & 15]);
}

asio::awaitable<void> hostLoop(Session& s, std::chrono::steady_clock::time_point until) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    std::uint64_t index = 0;
    s.video->binary(true);
    while (std::chrono::steady_clock::now() < until) {
        const bool key = index % 24 == 0;
        auto& frame = key ? s.keyframe : s.delta;
        writeTag(frame, key, static_cast<std::uint64_t>(nowNs()));
        auto [ec, n] = co_await s.video->async_write(asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        ++s.sent;
        ++index;
        next += framePeriod;
        const auto now = std::chrono::steady_clock::now();
        while (next < now) {  // the writer fell behind: skip frames, keep the pace
            next += framePeriod;
            ++s.skipped;
            ++index;
        }
        timer.expires_at(next);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<void> helperLoop(Session& s, std::chrono::steady_clock::time_point measureFrom) {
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
                if (std::chrono::steady_clock::time_point(std::chrono::nanoseconds(tag)) >= measureFrom) {
                    s.delaysNs.push_back(received - tag);
                }
            }
        }
        buffer.consume(buffer.size());
    }
}

double percentile(std::vector<std::int64_t>& values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return static_cast<double>(values[index]) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 5.0;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::stoi(argv[i]));
    if (counts.empty()) counts = {1, 10, 50};

    ServerProcess server;
    server.start(VANTOREL_SERVER_BINARY, VANTOREL_WEB_ROOT,
                 {"--max-rooms-per-account", "1000", "--max-rooms", "1000", "--max-connections-per-address", "100000"});
    const std::string token = deviceToken(server.port(), "bench@example.com");

    std::printf(
        "Relay benchmark: one server process, per session 30 fps x %zu KB frames host -> helper, %.0f s per N\n",
        frameBytes / 1000, seconds);
    std::printf("%5s %14s %16s %12s %12s %12s %12s\n", "N", "server CPU", "CPU/session", "delay p50", "delay p99",
                "frames in", "frames out");
    for (const int n : counts) {
        asio::io_context io;
        std::vector<std::unique_ptr<Session>> sessions;
        for (int i = 0; i < n; ++i) {
            auto created = httpRequest(server.port(), "POST", "/api/sessions", {{"Authorization", "Bearer " + token}});
            auto c = created.json();
            const std::string room(c["roomId"].as_string());
            const std::string clientId = "bench-" + std::to_string(i);
            auto s = std::make_unique<Session>();
            json::object auth{{"type", "auth"}, {"token", c["hostToken"]}, {"clientId", clientId}};
            s->control = openSocket(io, server.port(), "/ws/" + room + "/host/control", auth, "snapshot");
            s->control->write(
                asio::buffer(std::string(R"({"type":"state","sharing":true,"systemAudio":false,"microphone":false})")));
            s->video = openSocket(io, server.port(), "/ws/" + room + "/host/video", auth, "ready");
            json::object helperAuth{{"type", "auth"}, {"token", c["helperToken"]}, {"video", true}};
            s->helper = openSocket(io, server.port(), "/ws/" + room + "/helper", helperAuth, "snapshot");
            s->keyframe = makeAccessUnit(true, frameBytes, 0);
            s->delta = makeAccessUnit(false, frameBytes, 0);
            sessions.push_back(std::move(s));
        }
        const auto start = std::chrono::steady_clock::now();
        const auto measureFrom = start + std::chrono::seconds(1);
        const auto until = measureFrom + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(seconds));
        for (auto& s : sessions) {
            asio::co_spawn(io, hostLoop(*s, until), asio::detached);
            asio::co_spawn(io, helperLoop(*s, measureFrom), asio::detached);
        }
        io.run_until(measureFrom);
        const double cpu0 = server.cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        io.run_until(until);
        const double cpu = server.cpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        // Let the last frames arrive, then close everything.
        io.run_for(std::chrono::milliseconds(300));
        std::vector<std::int64_t> delays;
        std::uint64_t sent = 0, received = 0;
        for (auto& s : sessions) {
            delays.insert(delays.end(), s->delaysNs.begin(), s->delaysNs.end());
            sent += s->sent;
            received += s->received;
            boost::system::error_code ignored;
            beast::get_lowest_layer(*s->control).socket().close(ignored);
            beast::get_lowest_layer(*s->video).socket().close(ignored);
            beast::get_lowest_layer(*s->helper).socket().close(ignored);
        }
        io.run_for(std::chrono::milliseconds(200));
        const double cores = cpu / wall;
        std::printf("%5d %13.1f%% %15.2f%% %10.2fms %10.2fms %12llu %12llu\n", n, cores * 100, cores * 100 / n,
                    percentile(delays, 0.5), percentile(delays, 0.99), static_cast<unsigned long long>(sent),
                    static_cast<unsigned long long>(received));
        std::fflush(stdout);
    }
    return 0;
}
