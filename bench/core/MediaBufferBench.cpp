// Throughput of the Annex B access-unit check on a 2 MiB key frame, next to
// memchr scanning the same bytes (a byte value the payload never holds, so
// memchr reads all of it): the floor for any single pass over the payload.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "core/models/Bytes.h"
#include "core/wire/AccessUnit.h"

namespace {

using vantorel::Bytes;
namespace wire = vantorel::wire;

// SPS, PPS and one IDR slice of random bytes with emulation prevention, so the
// slice holds no start code, exactly like an encoder's output. The random
// bytes avoid 0xFF, which memchr then looks for.
const Bytes& accessUnit() {
    static const Bytes unit = [] {
        Bytes out = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0, 0, 0, 1, 0x65};
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> byte(0, 0xFE);
        int zeros = 0;
        while (out.size() < wire::maxVideoPayload) {
            auto b = static_cast<std::uint8_t>(byte(rng));
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
                if (out.size() == wire::maxVideoPayload) break;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        if (out.back() == 0) out.back() = 0x80;
        return out;
    }();
    return unit;
}

void BM_IsKeyframe(benchmark::State& state) {
    const Bytes& unit = accessUnit();
    if (wire::isKeyframe(unit) != true) state.SkipWithError("payload is not a key frame");
    for (auto _ : state) benchmark::DoNotOptimize(wire::isKeyframe(unit));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unit.size()));
}
BENCHMARK(BM_IsKeyframe);

void BM_Memchr(benchmark::State& state) {
    const Bytes& unit = accessUnit();
    for (auto _ : state) benchmark::DoNotOptimize(std::memchr(unit.data(), 0xFF, unit.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unit.size()));
}
BENCHMARK(BM_Memchr);

}  // namespace
