// Soak of the host's connection: HostConnection talks to a real vantorel-server
// process through a proxy that keeps breaking its WebSocket connections (drops,
// stalls, cuts mid-frame), while both sides chat and the host sends 30 fps of
// H.264-shaped video to a helper connected straight to the server. At the end
// every host message must have been acknowledged exactly once and reached the
// helper exactly once, in order; every helper message must have reached the
// host once, in order; no video frame may have reached the helper without its
// predecessor; and descriptors, threads and resident memory of the host
// (this process) and of the server must be back where they were.
//   vantorel_soak [--faults N] [--minutes M] [--seed S]
#include "core/connection/HostConnection.h"
#include "core/models/ContinuousClock.h"
#include "core/models/CoreError.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerTestClient.h"
#include "tests/soak/FaultProxy.h"
#include "tests/soak/SoakHelper.h"
#include "tests/support/IoThread.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vantorel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace testing = vantorel::server::testing;

// What the host's event stream said, kept for the checks.
struct HostRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SessionCredentials> credentials;
    std::optional<ConnectionState> state;
    std::uint64_t reconnecting = 0;
    bool shareAgain = false;
    bool stopping = false;
    std::uint64_t shares = 0;
    std::map<std::string, int> acks;
    std::vector<std::string> helperTexts;
    std::vector<std::string> failures;
    bool ended = false;
    bool finished = false;

    // Waits until `done` holds (under the lock) or `limit` passes.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
};

void consume(HostRecord& record, const HostEvent& event) {
    // SOAK_EVENTS=1 prints every event of the host (other than chat and acks).
    static const bool verbose = std::getenv("SOAK_EVENTS") != nullptr;
    if (verbose && !event.is<HostEvent::Ack>() && !event.is<HostEvent::Message>()) {
        std::printf("  host event: %s\n", event.describe().c_str());
    }
    std::lock_guard lock(record.mutex);
    if (const auto* created = event.get<HostEvent::Created>()) {
        record.credentials = created->credentials;
    } else if (const auto* connection = event.get<HostEvent::Connection>()) {
        if (connection->state == ConnectionState::reconnecting && record.state != ConnectionState::reconnecting) {
            ++record.reconnecting;
        }
        // The control channel's loss stops sharing; the application starts it again.
        if (connection->state == ConnectionState::connected && record.state == ConnectionState::reconnecting) {
            record.shareAgain = true;
        }
        record.state = connection->state;
    } else if (const auto* ack = event.get<HostEvent::Ack>()) {
        ++record.acks[ack->id];
    } else if (const auto* message = event.get<HostEvent::Message>()) {
        if (message->message.sender == "helper") record.helperTexts.push_back(message->message.text);
    } else if (const auto* failure = event.get<HostEvent::Failure>()) {
        record.failures.push_back(failure->text);
    } else if (event.is<HostEvent::AccountRejected>()) {
        record.failures.push_back("the account was rejected");
    } else if (event.is<HostEvent::Ended>()) {
        record.ended = true;
    }
    record.changed.notify_all();
}

struct Figures {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    std::size_t resident = 0;
};

Figures selfFigures() {
    return {testing::openDescriptors("self"), testing::threadCount("self"), testing::residentBytes("self")};
}

Figures serverFigures(const testing::ServerProcess& server) {
    return {server.openDescriptors(), server.threads(), server.residentBytes()};
}

// Under a sanitizer, resident memory says nothing about leaks (ASan keeps freed
// blocks in quarantine, TSan adds shadow memory): it is printed, not checked;
// LeakSanitizer checks for leaks at exit instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool checksResidentMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool checksResidentMemory = false;
#else
constexpr bool checksResidentMemory = true;
#endif
#else
constexpr bool checksResidentMemory = true;
#endif

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

struct Options {
    std::uint64_t faults = 1000;
    double minutes = 20;
    std::uint32_t seed = 1;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--faults") {
            options.faults = std::stoull(argv[i + 1]);
        } else if (name == "--minutes") {
            options.minutes = std::stod(argv[i + 1]);
        } else if (name == "--seed") {
            options.seed = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
        } else {
            throw std::invalid_argument("unknown option " + name);
        }
    }
    return options;
}

// Timings for a connection that must notice a broken or stalled socket within
// half a second and come back at once.
ConnectionTimings soakTimings() {
    ConnectionTimings t = ConnectionTimings{}.scaled(0.1);
    t.retryDelay = 50ms;
    t.heartbeatInterval = 200ms;
    t.pingWatchdog = 400ms;
    t.sendWatchdog = 1000ms;
    t.authReplyWatchdog = 1000ms;
    t.endWindow = 2000ms;
    t.sharingConfirmTimeout = 2000ms;
    t.videoReopenFirst = 50ms;
    t.videoReopenMax = 400ms;
    return t;
}

int runSoak(const Options& options) {
    // The server holds at most 500 messages per session: the two sides share them.
    constexpr int hostMessages = 300;
    constexpr int helperMessages = 150;
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.minutes * 60));
    const auto started = Clock::now();

    // The host knows the server only by the proxy's address, which the server
    // must accept as its own; the helper talks to the server directly.
    soak::FaultProxy proxy(soak::FaultProxy::Settings{.seed = options.seed});
    const std::string hostServer = "http://127.0.0.1:" + std::to_string(proxy.port());
    testing::ServerProcess server;
    server.start(VANTOREL_SERVER_BINARY, VANTOREL_WEB_ROOT, {"--origin", hostServer});
    proxy.setUpstream(server.port());
    const std::string token = testing::deviceToken(server.port());

    test::IoThread network("soak.net");
    test::IoThread main("soak.main");
    HostRecord record;
    ConnectionOptions connectionOptions;
    connectionOptions.timings = soakTimings();
    auto connection = std::make_unique<HostConnection>(
        network.executor(), "http://127.0.0.1:" + std::to_string(proxy.port()), connectionOptions);
    auto stream = connection->events();
    boost::asio::co_spawn(
        main.executor(),
        [&record, stream]() -> boost::asio::awaitable<void> {
            for (;;) {
                std::optional<HostEvent> event = co_await stream->next();
                if (!event) break;
                consume(record, *event);
            }
            std::lock_guard lock(record.mutex);
            record.finished = true;
            record.changed.notify_all();
        },
        boost::asio::detached);

    main.run(connection->start(token));
    if (!record.waitFor([&] { return record.credentials && record.state == ConnectionState::connected; }, 20s)) {
        std::printf("FAIL: the host did not connect\n");
        return 1;
    }
    const SessionCredentials credentials = *record.credentials;
    main.run(connection->setSharing(false, false, "1"));

    // What the application does after each reconnection: share again.
    std::thread sharer([&] {
        for (;;) {
            {
                std::unique_lock lock(record.mutex);
                record.changed.wait(lock, [&] {
                    return record.stopping || (record.shareAgain && record.state == ConnectionState::connected);
                });
                if (record.stopping) return;
                record.shareAgain = false;
            }
            try {
                main.run(connection->setSharing(false, false, "1"));
                std::lock_guard lock(record.mutex);
                ++record.shares;
            } catch (const std::exception&) {
                // Lost again before it was confirmed (as a network error or a
                // cancellation): the next "connected" asks again.
            }
        }
    });
    auto stopSharer = [&] {
        {
            std::lock_guard lock(record.mutex);
            record.stopping = true;
            record.changed.notify_all();
        }
        if (sharer.joinable()) sharer.join();
    };

    soak::SoakHelper helper(server.port(), credentials.roomId, credentials.helperToken, helperMessages, 700ms);

    // The encoder's stand-in: 30 fps, a key frame every half second.
    std::atomic<bool> pumping{true};
    std::thread pump([&] {
        std::uint64_t frame = 0;
        auto next = Clock::now();
        while (pumping) {
            connection->submitVideo(testing::makeAccessUnit(frame % 15 == 0, 1500, frame), ContinuousClock::now());
            ++frame;
            next += 33ms;
            std::this_thread::sleep_until(next);
        }
    });

    const auto flowingSince = Clock::now();
    while (helper.video().keyFrames == 0 && Clock::now() - flowingSince < 20s) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(2s);
    const Figures hostBefore = selfFigures();
    const Figures serverBefore = serverFigures(server);

    // The host's chat: one message every 400 ms while the proxy breaks things.
    std::vector<std::pair<std::string, std::string>> accepted;  // id, text
    std::uint64_t refused = 0;
    std::atomic<bool> chatting{true};
    std::thread hostChat([&] {
        int n = 0;
        while (chatting && n < hostMessages) {
            const std::string text = "host message " + std::to_string(n);
            try {
                const std::string id = main.run(connection->sendMessage(text, MessageKind::text));
                accepted.emplace_back(id, text);
                ++n;
            } catch (const CoreError&) {
                ++refused;  // not connected, or too many waiting: try again later
            } catch (const std::exception& error) {
                std::lock_guard lock(record.mutex);
                record.failures.push_back(std::string("sendMessage failed outside its contract: ") + error.what());
            }
            std::this_thread::sleep_for(400ms);
        }
    });

    proxy.setFaulting(true);
    helper.setSending(true);
    std::printf("soak: %llu faults wanted, at most %.1f minutes, seed %u\n",
                static_cast<unsigned long long>(options.faults), options.minutes, options.seed);
    auto lastReport = Clock::now();
    while (proxy.counts().faults() < options.faults && Clock::now() - started < limit) {
        std::this_thread::sleep_for(100ms);
        if (Clock::now() - lastReport >= 10s) {
            lastReport = Clock::now();
            const auto video = helper.video();
            std::printf("  %5.0f s: %llu faults, %llu frames at the helper\n",
                        std::chrono::duration<double>(Clock::now() - started).count(),
                        static_cast<unsigned long long>(proxy.counts().faults()),
                        static_cast<unsigned long long>(video.keyFrames + video.deltas));
            std::fflush(stdout);
        }
    }
    proxy.setFaulting(false);
    helper.setSending(false);
    chatting = false;
    hostChat.join();
    const auto faultsEnded = Clock::now();
    const auto counts = proxy.counts();

    // Everything sent must arrive once the network stops failing.
    const auto framesAtQuiet = helper.video().keyFrames + helper.video().deltas;
    bool settled = false;
    while (!settled && Clock::now() - faultsEnded < 60s) {
        std::this_thread::sleep_for(100ms);
        const auto hostTexts = helper.hostTexts();
        const auto helperSent = helper.acknowledged();
        const auto video = helper.video();
        std::lock_guard lock(record.mutex);
        settled = record.state == ConnectionState::connected && hostTexts.size() >= accepted.size() &&
                  record.helperTexts.size() >= helperSent.size() &&
                  std::all_of(accepted.begin(), accepted.end(),
                              [&](const auto& message) { return record.acks.contains(message.first); }) &&
                  video.keyFrames + video.deltas >= framesAtQuiet + 30;
    }
    const auto settleTime = Clock::now() - faultsEnded;
    // Let sockets the proxy stalled close, then take the figures.
    std::this_thread::sleep_for(3s);
    const Figures hostAfter = selfFigures();
    const Figures serverAfter = serverFigures(server);
    stopSharer();
    std::uint64_t reconnections = 0;
    std::uint64_t shares = 0;
    {
        std::lock_guard lock(record.mutex);
        reconnections = record.reconnecting;
        shares = record.shares;
    }

    std::vector<std::string> failures;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    };
    check(settled, "the session did not settle within 60 s after the faults stopped");
    check(counts.faults() >= options.faults, "fewer faults than wanted before the time ran out");
    const auto hostTexts = helper.hostTexts();
    const auto helperSent = helper.acknowledged();
    const auto video = helper.video();
    std::vector<std::string> acceptedTexts;
    for (const auto& [id, text] : accepted) acceptedTexts.push_back(text);
    check(hostTexts == acceptedTexts, "the helper did not get every host message exactly once, in order (" +
                                          std::to_string(hostTexts.size()) + " of " +
                                          std::to_string(acceptedTexts.size()) + ")");
    {
        std::lock_guard lock(record.mutex);
        for (const auto& [id, text] : accepted) {
            const auto it = record.acks.find(id);
            const int n = it == record.acks.end() ? 0 : it->second;
            check(n == 1, "host message " + id + " acknowledged " + std::to_string(n) + " times");
        }
        check(record.acks.size() == accepted.size(), "acknowledgements for messages the host never sent");
        check(record.helperTexts == helperSent, "the host did not get every helper message exactly once, in order (" +
                                                    std::to_string(record.helperTexts.size()) + " of " +
                                                    std::to_string(helperSent.size()) + ")");
        for (const auto& failure : record.failures) check(false, "host failure: " + failure);
        check(!record.ended, "the host's session ended during the soak");
    }
    check(video.broken == 0, std::to_string(video.broken) + " video frames arrived without their predecessor");
    for (const auto& problem : helper.problems()) check(false, "helper: " + problem);
    // Tolerances: a descriptor or two may be in passing (a reconnect under way);
    // threads must match; memory may grow by what the chat history and the
    // allocators' caches hold, not with the number of reconnects.
    check(hostAfter.descriptors <= hostBefore.descriptors + 2, "the host's descriptors grew");
    check(hostAfter.threads == hostBefore.threads, "the host's thread count changed");
    check(!checksResidentMemory || hostAfter.resident <= hostBefore.resident + 16 * 1024 * 1024,
          "the host's memory grew by more than 16 MiB");
    check(serverAfter.descriptors <= serverBefore.descriptors + 2, "the server's descriptors grew");
    check(serverAfter.threads == serverBefore.threads, "the server's thread count changed");
    check(!checksResidentMemory || serverAfter.resident <= serverBefore.resident + 16 * 1024 * 1024,
          "the server's memory grew by more than 16 MiB");

    const double seconds = std::chrono::duration<double>(faultsEnded - started).count();
    std::printf("faults: %llu in %.0f s (drops %llu, stalls %llu, cuts %llu; ",
                static_cast<unsigned long long>(counts.faults()), seconds,
                static_cast<unsigned long long>(counts.drops), static_cast<unsigned long long>(counts.stalls),
                static_cast<unsigned long long>(counts.cuts));
    for (const auto& [channel, n] : counts.byChannel) {
        std::printf("%s %llu ", channel.c_str(), static_cast<unsigned long long>(n));
    }
    std::printf("), %llu proxied connections, %llu control reconnections seen by the host\n",
                static_cast<unsigned long long>(counts.connections), static_cast<unsigned long long>(reconnections));
    std::printf("sharing started again %llu times after a reconnection\n", static_cast<unsigned long long>(shares));
    std::printf("chat: host %zu sent (%llu refused while offline), helper %zu sent; settled %.1f s after the faults\n",
                accepted.size(), static_cast<unsigned long long>(refused), helperSent.size(),
                std::chrono::duration<double>(settleTime).count());
    std::printf(
        "video at the helper: %llu key frames, %llu deltas, %llu broken, %llu pauses over 300 ms, longest %lld ms\n",
        static_cast<unsigned long long>(video.keyFrames), static_cast<unsigned long long>(video.deltas),
        static_cast<unsigned long long>(video.broken), static_cast<unsigned long long>(video.pauses),
        static_cast<long long>(video.longestPause.count()));
    std::printf("host   (this process): descriptors %zu -> %zu, threads %zu -> %zu, resident %.1f -> %.1f MiB\n",
                hostBefore.descriptors, hostAfter.descriptors, hostBefore.threads, hostAfter.threads,
                mib(hostBefore.resident), mib(hostAfter.resident));
    std::printf("server (pid %d): descriptors %zu -> %zu, threads %zu -> %zu, resident %.1f -> %.1f MiB\n",
                static_cast<int>(server.pid()), serverBefore.descriptors, serverAfter.descriptors, serverBefore.threads,
                serverAfter.threads, mib(serverBefore.resident), mib(serverAfter.resident));

    pumping = false;
    pump.join();
    const bool confirmed = main.run(connection->end());
    check(confirmed, "the server did not confirm the end of the session");
    connection.reset();
    record.waitFor([&] { return record.finished; }, 10s);
    network.stop();
    main.stop();

    for (const auto& failure : failures) std::printf("FAIL: %s\n", failure.c_str());
    std::printf(failures.empty() ? "soak passed\n" : "soak failed\n");
    return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return runSoak(parse(argc, argv));
    } catch (const std::exception& error) {
        std::printf("FAIL: %s\n", error.what());
        return 1;
    }
}
