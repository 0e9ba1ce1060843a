// The server's counters and histograms for Prometheus, and their exposition in
// Prometheus' text format (version 0.0.4). One process-wide set, like a
// Prometheus client's default registry: the relay's code calls one line per
// event (`metrics().frameReceived(...)`), which is a relaxed atomic add, with no
// lock and no allocation, from any thread. Nothing is counted until a server
// with a metrics listener enables them (a relaxed load and a branch per event
// before that). Gauges that describe the present
// (rooms open, sockets connected) are not counted here but read when scraped
// (`Gauges`), so they can never drift. Labels are fixed enumerations: no room
// identifier, address, account or token ever becomes a label.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorel::server {

enum class MediaKind : std::uint8_t { video, audio };
// Why a relayed frame or packet did not reach the helper, or an incoming one was not relayed.
enum class DropReason : std::uint8_t {
    helperBehind,  // the helper's queue was full in frames or packets (or waited for a key frame after that)
    queueBudget,   // the helper's video queue was over its byte budget
    malformed,     // video that is not an Annex B access unit, audio that is not a packet
    notAnnounced,  // audio of a source the latest "state" did not announce
    superseded,    // queued video replaced by a key frame, a new subscription or the socket's end
    notDeclared,   // Opus sound from a host, or for a helper page, that did not declare "opusAudio"
};
enum class SignInOutcome : std::uint8_t { success, wrongPassword, heldBack, busy, refusedDevelopment, invalid };
enum class ConnectionLimit : std::uint8_t { total, perAddress };
enum class RoomRefusal : std::uint8_t { accountLimit, serverLimit, draining };
// Why the helper's remote-control "input" was not relayed to the host.
enum class ControlInputDrop : std::uint8_t {
    noGrant,  // no grant in force for the helper's current socket
    rate,     // beyond the room's input rate
    refused,  // did not decode, or from a page that did not declare the extension
};
// What became of the helper's "controlRequest".
enum class ControlRequestOutcome : std::uint8_t {
    relayed,       // to the host (the room's state was available)
    rate,          // beyond the room's request rate
    notAvailable,  // the state was not available (unavailable, already requested or granted)
};
// Why a grant of remote control ended on the server.
enum class ControlGrantEnd : std::uint8_t {
    released,        // the helper gave it back
    helperLeft,      // the helper's socket closed
    helperReplaced,  // another helper socket took its place
    sharingStopped,  // the host's state stopped sharing
    host,            // the host's state took it back
    hostLeft,        // the host's control channel closed or was replaced
    sessionEnded,    // the room ended
};

// A histogram with fixed bounds (in seconds), lock-free.
class LatencyHistogram {
public:
    static constexpr std::array<double, 12> bounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                   0.05,   0.1,   0.25,   0.5,   1,    2.5};
    void observe(std::chrono::nanoseconds elapsed) noexcept;
    void render(std::string& out, std::string_view name, std::string_view labels = {}) const;

private:
    std::array<std::atomic<std::uint64_t>, bounds.size() + 1> buckets_{};  // the last: above every bound
    std::atomic<std::uint64_t> sumNs_{0};
};

class Metrics {
public:
    // What is read from the server at the moment of the scrape.
    struct Gauges {
        std::size_t roomsOpen = 0;
        std::size_t hostsConnected = 0;  // rooms whose host holds its control channel
        std::size_t helpersConnected = 0;
        std::size_t connectionsOpen = 0;
        bool draining = false;
    };

    static Metrics& global();
    // Counting starts (and is never switched off again in the process).
    void enable() noexcept { enabled_.store(true, std::memory_order_relaxed); }

    void frameReceived(MediaKind kind, std::size_t bytes) noexcept;
    // Written to the helper's socket after waiting `queued` in its queue.
    void frameRelayed(MediaKind kind, std::size_t bytes, std::chrono::nanoseconds queued) noexcept;
    void framesDropped(DropReason reason, std::uint64_t count = 1) noexcept;
    void chatRelayed(bool fromHost) noexcept;
    void signIn(SignInOutcome outcome) noexcept;
    void tokenCheck(bool accepted) noexcept;
    void databaseCall(std::chrono::nanoseconds elapsed) noexcept;
    void connectionRefused(ConnectionLimit limit) noexcept;
    void roomCreated() noexcept;
    void roomRefused(RoomRefusal reason) noexcept;
    void controlInputRelayed() noexcept;
    void controlInputDropped(ControlInputDrop reason) noexcept;
    void controlRequest(ControlRequestOutcome outcome) noexcept;
    void controlGrantStarted() noexcept;
    void controlGrantEnded(ControlGrantEnd reason) noexcept;

    // The exposition: every family with HELP and TYPE, then the process' own figures.
    std::string render(const Gauges& gauges) const;

private:
    using Counter = std::atomic<std::uint64_t>;
    bool on() const noexcept { return enabled_.load(std::memory_order_relaxed); }
    std::atomic<bool> enabled_{false};
    // The hot counters of each medium on a cache line of their own: the host's
    // reader and the helper's writer add to them on different threads.
    struct alignas(64) MediaCounters {
        Counter receivedFrames{0}, receivedBytes{0}, relayedFrames{0}, relayedBytes{0};
    };
    std::array<MediaCounters, 2> media_{};
    alignas(64) std::array<Counter, 6> dropped_{};
    std::array<Counter, 2> chat_{};
    std::array<Counter, 6> signIns_{};
    std::array<Counter, 2> tokenChecks_{};
    std::array<Counter, 2> connectionRefusals_{};
    std::array<Counter, 3> roomRefusals_{};
    Counter roomsCreated_{0};
    Counter controlInputRelayed_{0};
    std::array<Counter, 3> controlInputDropped_{};
    std::array<Counter, 3> controlRequests_{};
    Counter controlGrantsStarted_{0};
    std::array<Counter, 7> controlGrantsEnded_{};
    LatencyHistogram queueDelay_;
    LatencyHistogram databaseLatency_;
};

inline Metrics& metrics() { return Metrics::global(); }

}  // namespace vantorel::server
