// Data sets shared by the benchmarks. Every figure is reported as bytes_per_second of decoded
// (bitmap-side) bytes, so a routine, its plain twin and the rooflines compare directly.
#ifndef BENCH_BENCH_DATA_H
#define BENCH_BENCH_DATA_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Decoded bytes processed by one iteration of a kernel benchmark.
constexpr size_t kBenchBytes = size_t{4} << 20;
// Length of one scan line in the kernel benchmarks.
constexpr uint32_t kBenchLineBytes = 4000;

// Photo-like bytes: few runs, about a quarter of the bytes at 192 or more.
std::vector<uint8_t> PhotoLikeBytes(size_t n, uint32_t seed = 1);
// Flat bytes: long runs of one value.
std::vector<uint8_t> FlatBytes(size_t n, uint32_t seed = 1);

#endif  // BENCH_BENCH_DATA_H
