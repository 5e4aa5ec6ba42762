// Data sets shared by the benchmarks. Every figure is reported as bytes_per_second of decoded
// (bitmap-side) bytes, so a routine, its plain twin and the rooflines compare directly.
#ifndef BENCH_BENCH_DATA_H
#define BENCH_BENCH_DATA_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Decoded bytes processed by one iteration of a kernel benchmark.
constexpr size_t kBenchBytes = size_t{4} << 20;
// Length of one scan line in the kernel benchmarks.
constexpr uint32_t kBenchLineBytes = 4000;

// Photo-like bytes: few runs, about a quarter of the bytes at 192 or more.
std::vector<uint8_t> PhotoLikeBytes(size_t n, uint32_t seed = 1);
// Flat bytes: long runs of one value.
std::vector<uint8_t> FlatBytes(size_t n, uint32_t seed = 1);

// Seconds on the monotonic clock.
double BenchClock();

// The benchmark's body op beside copy, a memcpy of the same bytes op produces, timed in turns
// within each iteration (each going first every other time), so that both see the same machine.
// The iteration's time is op's (the benchmark uses manual time); x_memcpy is copy's time over
// op's: op's speed as a fraction of memcpy's over the same bytes, in the same run.
template <class Op, class Copy>
void TimeBesideMemcpy(benchmark::State& state, const Op& op, const Copy& copy) {
    double opTime = 0;
    double copyTime = 0;
    bool copyFirst = false;
    for (auto _ : state) {
        copyFirst = !copyFirst;
        double copyStart = 0;
        double copyEnd = 0;
        if (copyFirst) {
            copyStart = BenchClock();
            copy();
            copyEnd = BenchClock();
        }
        const double start = BenchClock();
        op();
        const double end = BenchClock();
        if (!copyFirst) {
            copyStart = BenchClock();
            copy();
            copyEnd = BenchClock();
        }
        state.SetIterationTime(end - start);
        opTime += end - start;
        copyTime += copyEnd - copyStart;
    }
    if (opTime > 0) state.counters["x_memcpy"] = copyTime / opTime;
}

#endif  // BENCH_BENCH_DATA_H
