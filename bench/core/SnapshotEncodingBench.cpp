// The cost of the server's host snapshot with a full chat history (500 messages,
// 1.8 MB, the room's limits): made from the SessionSnapshot record (the history
// copied under the room's lock, then encoded), next to the anchor, a snapshot
// without messages with the history's text spliced in (which the record
// replaced; the history serialised once, as it grew). The benchmarks run on a
// thread of their own, as the server's snapshots are made on its network
// threads: on the main thread glibc returns the freed tree to the kernel after
// each snapshot and the next one faults it in again (2 ms instead of 0.5 ms).
#include <benchmark/benchmark.h>

#include <boost/json/serialize.hpp>

#include <string>
#include <thread>
#include <vector>

#include "core/wire/Messages.h"

namespace {

using namespace vantorel;

struct Room {
    SessionSnapshot state;
    std::vector<ChatMessage> history;
    std::string historyText;  // the anchor's: the messages serialised, comma-separated

    Room() {
        state.approved = true;
        state.hostConnected = true;
        state.helperConnected = true;
        state.helperVideoGeneration.emplace(3);
        state.expiresAt = 1700003600000.0;
        state.serverNow = 1700000000000;
        state.sessionCountdown = SessionCountdown{3600000, 300000};
        for (int i = 0; i < 500; ++i) {
            ChatMessage m{"ID-" + std::to_string(i),
                          MessageKind::text,
                          std::string(3500, static_cast<char>('a' + i % 26)),
                          i % 2 ? "host" : "helper",
                          i + 1,
                          1700000000000.0 + i};
            if (!historyText.empty()) historyText += ',';
            historyText += boost::json::serialize(m.toJson());
            history.push_back(std::move(m));
        }
    }
};

const Room& room() {
    static const Room r;
    return r;
}

void BM_SnapshotFromRecord(benchmark::State& state) {
    const Room& r = room();
    for (auto _ : state) {
        SessionSnapshot s = r.state;
        s.messages = r.history;  // under the room's lock
        std::string text = wire::encode(wire::ServerMessage{std::move(s)});
        benchmark::DoNotOptimize(text.data());
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(text.size()));
    }
}
BENCHMARK(BM_SnapshotFromRecord)->Unit(benchmark::kMicrosecond);

void BM_HistoryCopyUnderTheLock(benchmark::State& state) {
    const Room& r = room();
    for (auto _ : state) {
        SessionSnapshot s = r.state;
        s.messages = r.history;
        benchmark::DoNotOptimize(s.messages.data());
    }
}
BENCHMARK(BM_HistoryCopyUnderTheLock)->Unit(benchmark::kMicrosecond);

void BM_SnapshotSplicedAnchor(benchmark::State& state) {
    const Room& r = room();
    for (auto _ : state) {
        boost::json::object o = wire::toJson(wire::ServerMessage{r.state});
        o.erase("messages");
        std::string text = boost::json::serialize(o);
        text.pop_back();
        text += R"(,"messages":[)";
        text += r.historyText;
        text += "]}";
        benchmark::DoNotOptimize(text.data());
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(text.size()));
    }
}
BENCHMARK(BM_SnapshotSplicedAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::thread([] { benchmark::RunSpecifiedBenchmarks(); }).join();
    benchmark::Shutdown();
    return 0;
}
