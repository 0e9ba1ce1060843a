// The operator's side of Server: draining, the metrics' gauges and sources,
// and the commands of the local admin socket.
#include "server/AdminSocket.h"
#include "server/Log.h"
#include "server/Server.h"

#include <boost/asio/post.hpp>

#include <cstdio>
#include <sstream>

namespace vantorel::server {

namespace {

using Clock = std::chrono::steady_clock;

// Hours are neither padded nor wrapped into days, and part seconds are dropped: 3725 s gives
// "1:02:05", 90000 s gives "25:00:00".
std::string duration(Clock::duration age) {
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(age).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
    return text;
}

}  // namespace

void Server::drain() {
    // A repeated call ends here, so it does not push the deadline back.
    if (rooms_.draining()) return;
    // Stored before rooms_.drain(), because drainFinished() reads the deadline once draining() is
    // true; in the other order it could see the initial 0 and report the drain finished too early.
    drainDeadline_ = (Clock::now() + config_.drainTime).time_since_epoch().count();
    rooms_.drain();
    logEvent("draining", "draining: no new sessions; " + std::to_string(rooms_.size()) + " running, ended in " +
                             std::to_string(config_.drainTime.count()) + " s at the latest");
}

bool Server::drainFinished() const {
    if (!rooms_.draining()) return false;
    // With no rooms left the drain is finished at once; otherwise the deadline decides, which with
    // the default drainTime of 0 has already passed.
    return rooms_.size() == 0 || Clock::now().time_since_epoch().count() >= drainDeadline_.load();
}

std::uint16_t Server::metricsPort() const { return metricsEndpoint_ ? metricsEndpoint_->port() : 0; }

// The room, host and helper counts come from one list() and one summary per room, so they agree
// with each other; connections and draining are read afterwards and may belong to a slightly later
// moment.
Metrics::Gauges Server::gauges() const {
    Metrics::Gauges g;
    for (const auto& room : rooms_.list()) {
        const auto summary = room->summary();
        ++g.roomsOpen;
        g.hostsConnected += summary.hostConnected ? 1 : 0;
        g.helpersConnected += summary.helperConnected ? 1 : 0;
    }
    g.connectionsOpen = connections_.size();
    g.draining = rooms_.draining();
    return g;
}

MetricsEndpoint::Sources Server::metricsSources() {
    MetricsEndpoint::Sources sources;
    sources.exposition = [this] { return metrics().render(gauges()); };
    sources.notAccepting = [this]() -> std::optional<std::string> {
        if (rooms_.draining()) return std::string("draining");
        if (rooms_.size() >= config_.limits.maxRooms) return std::string("the server is full");
        return std::nullopt;
    };
    sources.probeDatabase = [this](std::function<void(bool)> done) {
        // The lookup may block, so it runs on the storage context, and `done` is called from a
        // storage thread.
        boost::asio::post(storage_, [this, done = std::move(done)] {
            bool ok = false;
            try {
                // An indexed lookup of an address no account can have ("invalid" is reserved).
                accounts_->findAccount("readiness-check@vantorel.invalid");
                // The lookup's result is ignored: only an exception counts as a failure.
                ok = true;
            } catch (const std::exception&) {}
            done(ok);
        });
    };
    return sources;
}

std::string Server::adminCommand(std::string_view command) {
    if (command == "rooms") {
        std::ostringstream out;
        out << "ROOM          AGE       HOST  HELPER  BYTES IN      ACCOUNT\n";
        for (const auto& room : rooms_.list()) {
            const auto s = room->summary();
            char line[128];
            // The fixed columns need about 52 of the 128 characters; the account is written
            // outside the buffer because it may be far longer.
            std::snprintf(line, sizeof line, "%-12s  %-8s  %-4s  %-6s  %-12llu  ", roomHash(room->id()).c_str(),
                          duration(s.age).c_str(), s.hostConnected ? "yes" : "no", s.helperConnected ? "yes" : "no",
                          static_cast<unsigned long long>(s.bytesIn));
            out << line << (room->ownerEmail().empty() ? "-" : printable(room->ownerEmail(), 254)) << "\n";
        }
        return out.str();
    }
    if (command.starts_with("end-room ")) {
        const auto wanted = command.substr(9);
        for (const auto& room : rooms_.list()) {
            // The operator names a room by the hash that "rooms" prints, so each identifier is
            // hashed again to compare.
            if (roomHash(room->id()) != wanted) continue;
            room->end("ended by the operator");
            return "room " + std::string(wanted) + " ended\n";
        }
        throw std::invalid_argument("no room " + printable(wanted, 40) + " (see vantorel-server rooms)");
    }
    if (command == "drain") {
        // Read before drain() sets the flag; afterwards the reply would be "already draining" even
        // the first time.
        const bool already = rooms_.draining();
        drain();
        const auto running = rooms_.size();
        return std::string(already ? "already draining" : "draining") + ": " + std::to_string(running) +
               (running == 1 ? " session" : " sessions") + " running\n";
    }
    throw std::invalid_argument("unknown command " + printable(command, 40));
}

}  // namespace vantorel::server
