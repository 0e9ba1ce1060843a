/*
 * Counts what the relay does and renders it as Prometheus text, together with gauges the caller
 * passes in and process figures read from /proc. The recording methods of Metrics return at once
 * when on() is false and otherwise add to shared counters with relaxed atomics, so they take no
 * lock. An enum value passed to a recorder is the index of its counter, and render pairs that
 * index with the same position in a name table. Counters are loaded one by one, so a rendered page
 * is not a snapshot of a single moment.
 */
#include "server/Metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace vantorel::server {

namespace {

// Enough here because the counters publish no other data: additions are not lost, but a reader may
// see a frame counted before its bytes are.
constexpr auto relaxed = std::memory_order_relaxed;

// The position in each of these tables is the numeric value of the matching enumerator. Reordering
// a table or its enum alone would put counts under the wrong label, and a new enumerator needs a
// name here and a counter slot.
constexpr std::array<std::string_view, 2> mediaNames{"video", "audio"};
constexpr std::array<std::string_view, 6> dropNames{"helper_behind", "queue_budget", "malformed",
                                                    "not_announced", "superseded",   "not_declared"};
constexpr std::array<std::string_view, 6> signInNames{"success", "wrong_password",      "held_back",
                                                      "busy",    "refused_development", "invalid"};
constexpr std::array<std::string_view, 2> limitNames{"total", "per_address"};
constexpr std::array<std::string_view, 3> roomRefusalNames{"account_limit", "server_limit", "draining"};
constexpr std::array<std::string_view, 3> controlInputDropNames{"noGrant", "rate", "refused"};
constexpr std::array<std::string_view, 3> controlRequestNames{"relayed", "rate", "notAvailable"};
constexpr std::array<std::string_view, 7> controlGrantEndNames{
    "released", "helperLeft", "helperReplaced", "sharingStopped", "host", "hostLeft", "sessionEnded"};

// Must come once per metric name, ahead of its samples, as the text format expects. The help text
// is written unescaped, so it must hold no line break or backslash.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// `labels` is the finished list without braces, such as channel="video"; when it is empty the
// braces are left out too.
void sample(std::string& out, std::string_view name, std::string_view labels, std::string_view value) {
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += value;
    out += '\n';
}

// Keeps integers exact. Through number() a byte count of 12345678901 would be rounded to
// 1.23456789e+10.
void sample(std::string& out, std::string_view name, std::string_view labels, std::uint64_t value) {
    sample(out, name, labels, std::to_string(value));
}

// Nine significant digits keep bucket bounds readable: 0.005 prints as 0.005 and not with the tail
// of its binary value.
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// The value goes in unescaped, so it must hold no quote, backslash or line break; the fixed names
// and formatted numbers passed here hold none.
std::string label(std::string_view key, std::string_view value) {
    return std::string(key) + "=\"" + std::string(value) + "\"";
}

// The process' own figures, under the names every Prometheus client uses.
void processFigures(std::string& out) {
    std::ifstream statFile("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // Field 2 is the command name in parentheses, which may itself hold spaces and ")". Only the
    // last ")" surely ends it, so splitting on spaces starts after that point.
    const auto close = stat.rfind(')');
    // Without a readable stat file the process figures are left out, and the metrics already in
    // `out` stay valid.
    if (close == std::string::npos) return;
    // Skips ") ", so the first word read is field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Fields 3.. of proc(5): utime is 14, stime 15, starttime 22, rss 24.
    std::array<std::string, 23> f;
    // Field n lands in f[n - 3], so utime (14) is f[11] and rss (24) is f[21]; the lookups below
    // write the subtraction out to keep the manual's numbering visible.
    for (std::size_t i = 3; i <= 24 && fields >> field; ++i) f[i - 3] = field;
    // CPU and start times are in clock ticks: at 100 ticks a second, 250 user and 50 system ticks
    // make 3 seconds.
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double cpu = (std::stod(f[14 - 3]) + std::stod(f[15 - 3])) / tick;
    family(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
    sample(out, "process_cpu_seconds_total", {}, number(cpu));
    family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    // The kernel gives resident memory in pages: 5000 pages of 4096 bytes are 20480000 bytes.
    sample(out, "process_resident_memory_bytes", {},
           std::to_string(std::stoull(f[24 - 3]) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))));
    std::ifstream uptimeFile("/proc/uptime");
    double uptime = 0;
    uptimeFile >> uptime;
    // The start time counts from boot, so it is first turned into an age: with an uptime of 1000 s
    // and a start at tick 90000 (100 a second), the process is 100 s old. Subtracting that from
    // the wall clock gives the epoch time, which therefore shifts if the clock is set.
    const double startedSecondsAgo = uptime - std::stod(f[22 - 3]) / tick;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    family(out, "process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    sample(out, "process_start_time_seconds", {}, number(now - startedSecondsAgo));
    std::size_t fds = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            // Leaves out "." and "..", which are not descriptors.
            if (entry->d_name[0] != '.') ++fds;
        }
        closedir(dir);
    }
    family(out, "process_open_fds", "gauge", "Number of open file descriptors.");
    // The test also keeps the unsigned count from wrapping below zero when the folder could not be
    // opened; the sample is then 0.
    sample(out, "process_open_fds", {}, fds > 0 ? fds - 1 : 0);  // without the one reading the folder
}

}  // namespace

// Picks the first bucket whose bound is not below the value, which needs `bounds` in ascending
// order. A value equal to a bound belongs to that bucket, as "le" means, and one above the last
// bound goes to the extra slot at bounds.size(). Just one bucket is raised per observation; render
// does the adding up.
void LatencyHistogram::observe(std::chrono::nanoseconds elapsed) noexcept {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::size_t i = 0;
    while (i < bounds.size() && seconds > bounds[i]) ++i;
    buckets_[i].fetch_add(1, relaxed);
    // A negative duration adds nothing to the sum, since its cast to unsigned would wrap to a huge
    // number. It still counts as an observation.
    sumNs_.fetch_add(static_cast<std::uint64_t>(elapsed.count() > 0 ? elapsed.count() : 0), relaxed);
}

// Turns the separate bucket counts into the running totals the format wants: counts of 2, 3 and 1
// come out as 2, 5 and 6.
void LatencyHistogram::render(std::string& out, std::string_view name, std::string_view labels) const {
    const std::string bucket = std::string(name) + "_bucket";
    // The caller's labels come before "le" and need a comma only when there are some.
    const std::string prefix = labels.empty() ? std::string() : std::string(labels) + ",";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        cumulative += buckets_[i].load(relaxed);
        sample(out, bucket, prefix + label("le", number(bounds[i])), cumulative);
    }
    cumulative += buckets_[bounds.size()].load(relaxed);
    sample(out, bucket, prefix + label("le", "+Inf"), cumulative);
    // Stored in nanoseconds so that it can be an integer counter; exported in seconds. It is read
    // after the buckets, so it may already include an observation they do not.
    sample(out, std::string(name) + "_sum", labels, number(static_cast<double>(sumNs_.load(relaxed)) / 1e9));
    // Uses the total just added up, so it equals the "+Inf" bucket even when observations arrive
    // during rendering.
    sample(out, std::string(name) + "_count", labels, cumulative);
}

Metrics& Metrics::global() {
    // Built on the first call; the language makes that initialization safe when several threads
    // arrive together.
    static Metrics instance;
    return instance;
}

void Metrics::frameReceived(MediaKind kind, std::size_t bytes) noexcept {
    if (!on()) return;
    auto& m = media_[static_cast<std::size_t>(kind)];
    m.receivedFrames.fetch_add(1, relaxed);
    m.receivedBytes.fetch_add(bytes, relaxed);
}

// Both channels share the one queue delay histogram, while frames and bytes are kept per channel.
void Metrics::frameRelayed(MediaKind kind, std::size_t bytes, std::chrono::nanoseconds queued) noexcept {
    if (!on()) return;
    auto& m = media_[static_cast<std::size_t>(kind)];
    m.relayedFrames.fetch_add(1, relaxed);
    m.relayedBytes.fetch_add(bytes, relaxed);
    queueDelay_.observe(queued);
}

void Metrics::framesDropped(DropReason reason, std::uint64_t count) noexcept {
    if (!on()) return;
    // Takes a count so that a caller can report a whole batch of dropped frames at once; zero
    // skips the atomic addition.
    if (count > 0) dropped_[static_cast<std::size_t>(reason)].fetch_add(count, relaxed);
}

void Metrics::chatRelayed(bool fromHost) noexcept {
    if (!on()) return;
    // Slot 0 is the host and slot 1 the helper, the order render writes them in.
    chat_[fromHost ? 0 : 1].fetch_add(1, relaxed);
}

void Metrics::signIn(SignInOutcome outcome) noexcept {
    if (!on()) return;
    signIns_[static_cast<std::size_t>(outcome)].fetch_add(1, relaxed);
}

void Metrics::tokenCheck(bool accepted) noexcept {
    if (!on()) return;
    // Slot 0 holds accepted checks and slot 1 refused ones; render relies on this.
    tokenChecks_[accepted ? 0 : 1].fetch_add(1, relaxed);
}

void Metrics::databaseCall(std::chrono::nanoseconds elapsed) noexcept {
    if (!on()) return;
    databaseLatency_.observe(elapsed);
}

void Metrics::connectionRefused(ConnectionLimit limit) noexcept {
    if (!on()) return;
    connectionRefusals_[static_cast<std::size_t>(limit)].fetch_add(1, relaxed);
}

void Metrics::roomCreated() noexcept {
    if (!on()) return;
    roomsCreated_.fetch_add(1, relaxed);
}

void Metrics::roomRefused(RoomRefusal reason) noexcept {
    if (!on()) return;
    roomRefusals_[static_cast<std::size_t>(reason)].fetch_add(1, relaxed);
}

void Metrics::controlInputRelayed() noexcept {
    if (!on()) return;
    controlInputRelayed_.fetch_add(1, relaxed);
}

void Metrics::controlInputDropped(ControlInputDrop reason) noexcept {
    if (!on()) return;
    controlInputDropped_[static_cast<std::size_t>(reason)].fetch_add(1, relaxed);
}

void Metrics::controlRequest(ControlRequestOutcome outcome) noexcept {
    if (!on()) return;
    controlRequests_[static_cast<std::size_t>(outcome)].fetch_add(1, relaxed);
}

void Metrics::controlGrantStarted() noexcept {
    if (!on()) return;
    controlGrantsStarted_.fetch_add(1, relaxed);
}

void Metrics::controlGrantEnded(ControlGrantEnd reason) noexcept {
    if (!on()) return;
    controlGrantsEnded_[static_cast<std::size_t>(reason)].fetch_add(1, relaxed);
}

// Does not ask on(): with recording off it still writes the families, with the counters at the
// values they had reached.
std::string Metrics::render(const Gauges& gauges) const {
    std::string out;
    // Room for a typical page up front saves repeated regrowth; a longer page still grows the
    // string.
    out.reserve(8192);
    family(out, "vantorel_rooms_open", "gauge", "Sessions (rooms) open on this instance.");
    sample(out, "vantorel_rooms_open", {}, gauges.roomsOpen);
    family(out, "vantorel_rooms_created_total", "counter", "Sessions (rooms) created.");
    sample(out, "vantorel_rooms_created_total", {}, roomsCreated_.load(relaxed));
    family(out, "vantorel_room_refusals_total", "counter", "Session requests refused, by reason.");
    // The name table sets the number of samples, so the counter array must have at least as many
    // slots. Reasons that never occurred are written as 0, which lets a series exist before its
    // first event.
    for (std::size_t i = 0; i < roomRefusalNames.size(); ++i)
        sample(out, "vantorel_room_refusals_total", label("reason", roomRefusalNames[i]),
               roomRefusals_[i].load(relaxed));
    family(out, "vantorel_hosts_connected", "gauge", "Rooms whose host holds its control channel.");
    sample(out, "vantorel_hosts_connected", {}, gauges.hostsConnected);
    family(out, "vantorel_helpers_connected", "gauge", "Rooms with a helper connected.");
    sample(out, "vantorel_helpers_connected", {}, gauges.helpersConnected);
    family(out, "vantorel_connections_open", "gauge", "Open HTTP and WebSocket connections.");
    sample(out, "vantorel_connections_open", {}, gauges.connectionsOpen);
    family(out, "vantorel_draining", "gauge", "1 while the instance drains (takes no new sessions).");
    sample(out, "vantorel_draining", {}, gauges.draining ? 1 : 0);
    family(out, "vantorel_connection_refusals_total", "counter", "Connections closed at once, by the limit reached.");
    for (std::size_t i = 0; i < limitNames.size(); ++i)
        sample(out, "vantorel_connection_refusals_total", label("limit", limitNames[i]),
               connectionRefusals_[i].load(relaxed));

    // The four per-channel media counters, each a family with a sample per channel.
    const auto perChannel = [&](const char* name, const char* help, Counter MediaCounters::*counter) {
        // The member pointer chooses which counter of MediaCounters to read, so the header is
        // written once and the same field is then taken from the video and the audio entry.
        family(out, name, "counter", help);
        for (std::size_t i = 0; i < 2; ++i)
            sample(out, name, label("channel", mediaNames[i]), (media_[i].*counter).load(relaxed));
    };
    perChannel("vantorel_received_frames_total", "Media messages received from hosts, by channel.",
               &MediaCounters::receivedFrames);
    perChannel("vantorel_received_bytes_total", "Media bytes received from hosts, by channel.",
               &MediaCounters::receivedBytes);
    perChannel("vantorel_relayed_frames_total", "Media messages written to helpers, by channel.",
               &MediaCounters::relayedFrames);
    perChannel("vantorel_relayed_bytes_total", "Media bytes written to helpers, by channel.",
               &MediaCounters::relayedBytes);
    family(out, "vantorel_dropped_frames_total", "counter", "Media messages not relayed, by reason.");
    for (std::size_t i = 0; i < dropNames.size(); ++i)
        sample(out, "vantorel_dropped_frames_total", label("reason", dropNames[i]), dropped_[i].load(relaxed));
    family(out, "vantorel_chat_messages_total", "counter", "Chat messages stored and relayed, by sender.");
    sample(out, "vantorel_chat_messages_total", label("sender", "host"), chat_[0].load(relaxed));
    sample(out, "vantorel_chat_messages_total", label("sender", "helper"), chat_[1].load(relaxed));
    family(out, "vantorel_helper_queue_delay_seconds", "histogram",
           "Time relayed media waited in a helper's queue before its write began.");
    // The family header carries the base name, while render appends "_bucket", "_sum" and "_count"
    // to it for the samples.
    queueDelay_.render(out, "vantorel_helper_queue_delay_seconds");

    family(out, "vantorel_control_input_relayed_total", "counter",
           "Remote-control input messages relayed from helpers to hosts.");
    sample(out, "vantorel_control_input_relayed_total", {}, controlInputRelayed_.load(relaxed));
    family(out, "vantorel_control_input_dropped_total", "counter",
           "Remote-control input messages not relayed, by reason.");
    for (std::size_t i = 0; i < controlInputDropNames.size(); ++i)
        sample(out, "vantorel_control_input_dropped_total", label("reason", controlInputDropNames[i]),
               controlInputDropped_[i].load(relaxed));
    family(out, "vantorel_control_requests_total", "counter", "Helpers' requests for remote control, by outcome.");
    for (std::size_t i = 0; i < controlRequestNames.size(); ++i)
        sample(out, "vantorel_control_requests_total", label("outcome", controlRequestNames[i]),
               controlRequests_[i].load(relaxed));
    family(out, "vantorel_control_grants_started_total", "counter", "Grants of remote control that came into force.");
    sample(out, "vantorel_control_grants_started_total", {}, controlGrantsStarted_.load(relaxed));
    family(out, "vantorel_control_grants_ended_total", "counter", "Grants of remote control that ended, by reason.");
    for (std::size_t i = 0; i < controlGrantEndNames.size(); ++i)
        sample(out, "vantorel_control_grants_ended_total", label("reason", controlGrantEndNames[i]),
               controlGrantsEnded_[i].load(relaxed));

    family(out, "vantorel_sign_ins_total", "counter", "Password sign-ins on the sign-in page, by outcome.");
    for (std::size_t i = 0; i < signInNames.size(); ++i)
        sample(out, "vantorel_sign_ins_total", label("outcome", signInNames[i]), signIns_[i].load(relaxed));
    family(out, "vantorel_token_checks_total", "counter", "Device token checks, by result.");
    sample(out, "vantorel_token_checks_total", label("result", "accepted"), tokenChecks_[0].load(relaxed));
    sample(out, "vantorel_token_checks_total", label("result", "refused"), tokenChecks_[1].load(relaxed));
    family(out, "vantorel_database_call_duration_seconds", "histogram",
           "Account database calls, from the request's wait for a storage thread to the result.");
    databaseLatency_.render(out, "vantorel_database_call_duration_seconds");
    // Comes last and only appends, so leaving its figures out does not disturb the families above.
    processFigures(out);
    return out;
}

}  // namespace vantorel::server
