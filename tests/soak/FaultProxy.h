// A TCP proxy on loopback that breaks the WebSocket connections passing
// through it, for soaking a client's reconnection: each connection whose first
// request is a WebSocket upgrade ("GET /ws/...") lives a random time and is
// then dropped (both sides closed), stalled (nothing forwarded any more, closed
// later) or cut in the middle of the next chunk of bytes in one direction.
// Other connections (the session request) pass untouched. Runs on its own
// thread; every public member may be called from any thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace vantorel::soak {

class FaultProxy {
public:
    struct Settings {
        std::chrono::milliseconds minLife{50};
        std::chrono::milliseconds maxLife{400};
        // A stalled connection hangs this long before both sides are closed.
        std::chrono::milliseconds stall{1'000};
        std::uint32_t seed = 1;
    };
    enum class Fault { drop, stall, cut };
    struct Counts {
        std::uint64_t connections = 0;
        std::uint64_t drops = 0;
        std::uint64_t stalls = 0;
        std::uint64_t cuts = 0;
        // Faults by the last path segment of the upgrade ("control", "video", ...).
        std::map<std::string, std::uint64_t> byChannel;
        std::uint64_t faults() const { return drops + stalls + cuts; }
    };

    // Listens at once; connections are forwarded once setUpstream() named the
    // server (which may need the proxy's port for its own configuration).
    explicit FaultProxy(Settings settings);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::uint16_t port() const { return port_; }
    void setUpstream(std::uint16_t port) { upstreamPort_ = port; }
    // While off, no fault is started (faults already under way run out);
    // connections opened meanwhile are faulted once it is on again.
    void setFaulting(bool on);
    Counts counts() const;
    // Connections open through the proxy right now.
    std::size_t open() const;

    struct Link;

private:
    void accept();
    void arm(const std::shared_ptr<Link>& link, const std::string& channel);
    void record(Fault fault, const std::string& channel);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<std::uint16_t> upstreamPort_{0};
    Settings settings_;
    std::uint16_t port_ = 0;
    std::atomic<bool> faulting_{false};
    std::mt19937 random_;  // on the proxy's thread only
    mutable std::mutex mutex_;
    Counts counts_;
    std::set<std::shared_ptr<Link>> links_;  // on the proxy's thread only
    std::atomic<std::size_t> open_{0};
    std::thread thread_;
};

}  // namespace vantorel::soak
