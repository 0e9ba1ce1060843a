// Configuration of one session-server process: where it listens, TLS, the
// account database, the helper page's files, the development switch, and the
// limits and time constants of sessions (injectable so tests run fast).
// A plain value; `validate()` enforces the deployment rules.
#pragma once

#include "server/SignInThrottle.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::server {

struct SessionLimits {
    std::chrono::milliseconds sessionLifetime{std::chrono::minutes(60)};
    std::chrono::milliseconds warningThreshold{std::chrono::minutes(5)};
    std::chrono::milliseconds countdownInterval{std::chrono::seconds(30)};
    std::chrono::milliseconds authTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(40)};
    // A channel holder heard from within this time keeps its channel ("occupied").
    std::chrono::milliseconds holderStaleAfter{std::chrono::seconds(25)};
    std::chrono::milliseconds writeTimeout{std::chrono::seconds(10)};
    // HTTP: the whole request (head and body) within requestTimeout, its head
    // within requestHeadTimeout, the next request on a kept-alive connection
    // starting within keepAliveTimeout, a TLS handshake within tlsHandshakeTimeout.
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds requestHeadTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds keepAliveTimeout{std::chrono::seconds(5)};
    std::chrono::milliseconds tlsHandshakeTimeout{std::chrono::seconds(10)};
    std::size_t maxRooms = 256;
    std::size_t maxRoomsPerAccount = 8;
    std::size_t maxConnections = 1024;
    // Open connections (HTTP and WebSocket) from one client address.
    std::size_t maxConnectionsPerAddress = 64;
    std::size_t maxMessages = 500;
    // Sum of the serialised messages of one room: keeps every snapshot below the
    // host's 2 MiB message limit.
    std::size_t maxHistoryBytes = 1'800'000;
    // Frames that may wait for a helper: 0.4 s at 30 frames a second, so that the
    // deltas coded while a large key frame is being written can follow it.
    std::size_t helperVideoQueue = 12;
    std::size_t helperAudioQueue = 20;
    std::size_t maxQueuedText = 256;
    // Bytes that may wait to be written to one socket: its texts (the one
    // pending snapshot or status aside, which is made when it is written), and
    // a helper's relayed video. Beyond the text budget the socket is closed
    // (1001); beyond the video budget the helper's stream restarts at the next
    // key frame.
    std::size_t maxQueuedTextBytes = 4 * 1024 * 1024;
    std::size_t helperVideoQueueBytes = 6 * 1024 * 1024;
    // A helper's video also restarts at the next key frame when its oldest
    // waiting frame is older than this (zero: no age bound).
    std::chrono::milliseconds helperVideoQueueAge{400};
    // Unsent bytes the kernel may hold towards a helper beyond those in flight
    // (TCP_NOTSENT_LOWAT), so that a backlog waits in the queue, where it can be
    // dropped. Zero: the former fixed 256 KiB send buffer instead (the
    // benchmark's old behaviour).
    int helperUnsentBytes = 16 * 1024;
    // Per room and sender (host or helper), carried across reconnections: chat
    // messages, the helper's video subscription changes (a join that subscribes
    // counts as one) and the helper's joins, each as a burst and then a steady rate.
    std::size_t chatBurst = 50;
    double chatPerSecond = 10;
    std::size_t subscriptionBurst = 5;
    double subscriptionPerSecond = 1;
    // The helper's pointer and ink messages (pointer extension), together.
    std::size_t pointerBurst = 120;
    double pointerPerSecond = 60;
    // The helper's "input" (remote-control extension), and its "controlRequest".
    std::size_t controlBurst = 120;
    double controlPerSecond = 60;
    std::size_t controlRequestBurst = 3;
    double controlRequestsPerSecond = 0.1;
    std::size_t helperJoinBurst = 10;
    double helperJoinsPerSecond = 0.2;
    // Password checks at once (in all and per client address) and the back-off
    // after failed password sign-ins.
    SignInThrottle::Settings passwordChecks;
    std::int64_t signInCodeLifetimeMs = 60'000;
    // Device tokens stop working this long after they were issued; 0: never.
    std::int64_t deviceTokenLifetimeMs = 0;
};

struct ServerConfig {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t port = 8080;                  // 0 lets the system choose (tests)
    std::optional<std::string> tlsCertificate;  // PEM chain file
    std::optional<std::string> tlsKey;          // PEM private key file
    // The public origin browsers use ("https://example.org"). Required with TLS
    // on a non-loopback address; on loopback the loopback origins are accepted.
    std::optional<std::string> origin;
    // A reverse proxy in front (its IP address): its connections carry many
    // clients, so they are not counted per address, and its requests name the
    // client in X-Real-IP, which the per-address sign-in limits then use.
    std::optional<std::string> trustedProxy;
    // The account store: a SQLite file, or a PostgreSQL server as a "postgresql://" URL.
    std::string databasePath = "vantorel-server.sqlite3";
    std::string webRoot;  // folder with the helper page's files
    bool development = false;
    std::uint32_t passwordIterations = 600000;
    // Network threads that run the relay; 0: one per core.
    unsigned threads = 0;
    // This instance's name among several behind one proxy (1 to 16 letters and
    // digits). The rooms it creates are "<instance>-<random>", so the proxy can
    // send a room's sockets to the instance that holds it by the path alone.
    // Empty (one instance): rooms are random identifiers without a prefix.
    std::string instanceId;
    // Connections of a PostgreSQL account store (`databasePath` "postgresql://...").
    unsigned databaseConnections = 4;
    SessionLimits limits;
    // The operator's listener for /metrics, /healthz and /readyz (plain HTTP,
    // never the public address and port); none: off.
    std::optional<std::string> metricsAddress;
    std::uint16_t metricsPort = 9464;  // 0 lets the system choose (tests)
    // The operator's local socket (a Unix socket, mode 0600) for the room list,
    // ending a room and draining; empty: none.
    std::string adminSocket;
    // While draining, running rooms may go on this long before they are ended.
    std::chrono::seconds drainTime{0};

    bool isTls() const { return tlsCertificate.has_value(); }
    // Throws std::invalid_argument naming the broken rule.
    void validate() const;
};

bool isLoopbackAddress(const std::string& address);
// 1 to 16 ASCII letters and digits: inside the room identifier's characters and
// without its "-", which ends the prefix.
bool isInstanceId(std::string_view id);
// "ADDRESS:PORT" or "[IPv6]:PORT" as --metrics-listen takes it; throws std::invalid_argument.
std::pair<std::string, std::uint16_t> parseListenAddress(std::string_view text);

}  // namespace vantorel::server
