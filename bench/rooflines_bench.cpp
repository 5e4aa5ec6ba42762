// Rooflines: memcpy and memset over kBenchBytes, the bytes every kernel benchmark produces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_data.h"

// Measures a plain copy and a plain fill of a kBenchBytes buffer. Both bodies allocate before the
// loop, so only the memory call is timed, and the two compiler barriers after it keep the
// otherwise unread writes from being optimised away.
static void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> from = PhotoLikeBytes(kBenchBytes);
    std::vector<uint8_t> to(kBenchBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBenchBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBenchBytes));
}
BENCHMARK(BM_Memcpy);

static void BM_Memset(benchmark::State& state) {
    std::vector<uint8_t> to(kBenchBytes);
    int value = 0;
    for (auto _ : state) {
        // The mask wraps the fill byte, so pass 256 counting from 0 writes 0 again.
        std::memset(to.data(), value++ & 0xFF, kBenchBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBenchBytes));
}
BENCHMARK(BM_Memset);
