// A shaped network link on one machine, for tests and benchmarks that need a
// real kernel TCP path with a bottleneck: two network namespaces made by the
// rig ("server" side and "client" side), joined through Debian's vde2 (a VDE
// hub with a tap in the server namespace) and vde-wirefilter (between the hub
// and a tap in the client namespace), which gives each direction its rate,
// one-way delay, jitter, loss and a tail-drop bottleneck buffer. Addresses stay
// inside 127.0.0.0/8: the server side is 127.1.0.1, the client side 127.1.0.2
// (each namespace's `lo` keeps only 127.0.0.1/32, `route_localnet` lets the
// taps carry 127/8). The shape of either direction can change during a run,
// through wirefilter's management socket.
//
// Clean-up: the destructor stops the VDE processes (and any process still in
// the two namespaces) by their ids and deletes the namespaces. A rig whose
// process was killed leaves its namespaces behind; their names carry the
// owner's process id ("vtlink-<pid>-<n>-s"/"-c"), and the next rig made on the
// machine (or `ShapedLink::removeStale()`) deletes those whose owner is gone,
// after ending the processes left in them. The VDE processes read a pipe from
// the rig and also die with it (EOF, and a parent-death signal).
//
// Needs root (namespaces and taps), `ip` (iproute2), `vde_switch` and
// `wirefilter`; `unavailable()` says why not, so tests can skip cleanly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::testing {

// One direction of the link.
struct LinkShape {
    double megabitsPerSecond = 0;  // 0: not limited
    std::chrono::milliseconds delay{0};   // one way
    std::chrono::milliseconds jitter{0};  // uniform, added to `delay` (packets stay in order)
    double lossPercent = 0;
    std::size_t bufferBytes = 64 * 1024;  // the bottleneck's queue (tail drop)
};

struct LinkProfile {
    std::string_view name;
    LinkShape shape;
};

// fibre 50 Mbit/s 10 ms; home 8 Mbit/s 25 ms; dsl 2 Mbit/s 40 ms; mobile 1 Mbit/s
// 75 ms 1 % loss; poor 0.5 Mbit/s 150 ms 2 % loss (delays one way, 64 KiB buffer).
const std::vector<LinkProfile>& linkProfiles();
std::optional<LinkShape> linkProfile(std::string_view name);

class ShapedLink {
public:
    enum class Direction {
        down,  // server side -> client side
        up,    // client side -> server side
    };
    static constexpr const char* serverAddress = "127.1.0.1";
    static constexpr const char* clientAddress = "127.1.0.2";

    // Why a rig cannot be made here (not root, a program missing), or nothing.
    static std::optional<std::string> unavailable();
    // Deletes namespaces left by rigs whose process is gone; how many.
    static int removeStale();

    // Makes the namespaces and starts the link; throws std::runtime_error with
    // what failed (everything made so far is taken down again).
    ShapedLink(const LinkShape& down, const LinkShape& up);
    ~ShapedLink();
    ShapedLink(const ShapedLink&) = delete;
    ShapedLink& operator=(const ShapedLink&) = delete;

    // Changes one direction while traffic flows; throws when wirefilter refuses.
    void shape(Direction direction, const LinkShape& shape);
    const LinkShape& current(Direction direction) const {
        return direction == Direction::down ? down_ : up_;
    }

    const std::string& serverNamespace() const { return serverNs_; }
    const std::string& clientNamespace() const { return clientNs_; }
    // In the client namespace, connections to 127.0.0.1:`port` go to the server
    // side's 127.1.0.1:`port` through the link (nftables DNAT, with the source
    // rewritten to 127.1.0.2). Programs that allow plain HTTP only towards
    // 127.0.0.1 (the host app, a browser's secure context) then reach a server
    // on the other side unchanged. Needs `nft` (Debian's nftables).
    void forwardToServer(std::uint16_t port);
    // A command line that runs `argv` inside a namespace ("ip netns exec NAME ...").
    std::vector<std::string> inServer(std::vector<std::string> argv) const;
    std::vector<std::string> inClient(std::vector<std::string> argv) const;

    // Runs `f` with the calling thread inside a namespace, then returns it to
    // the namespace it was in: sockets made meanwhile (a listener, a client's
    // connection) belong to that side of the link for their whole life.
    template <class F>
    auto onServerSide(F&& f) const {
        Entered entered(serverNs_);
        return f();
    }
    template <class F>
    auto onClientSide(F&& f) const {
        Entered entered(clientNs_);
        return f();
    }

private:
    class Entered {
    public:
        explicit Entered(const std::string& name);
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        int previous_ = -1;
    };

    void build();
    void teardown() noexcept;
    std::string command(const std::string& text) const;  // a management command and its answer

    std::string serverNs_;
    std::string clientNs_;
    std::filesystem::path dir_;
    LinkShape down_;
    LinkShape up_;
    pid_t hub_ = -1;
    pid_t filter_ = -1;
    int hubInput_ = -1;  // write ends of the VDE processes' standard input
    int filterInput_ = -1;
};

}  // namespace vantorel::testing
