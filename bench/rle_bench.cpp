// Run-length decoding and encoding of kBenchBytes as scan lines of kBenchLineBytes, the fast
// routines beside their plain twins, on photo-like and flat data. Decoding is timed beside a
// memcpy of the decoded bytes (x_memcpy, bench_data.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/bench_data.h"
#include "pcx/pcx_rle.h"
#include "tests/reference/plain_codec.h"

namespace {

using DataFn = std::vector<uint8_t> (*)(size_t, uint32_t);
using DecodeFn = void (*)(uint8_t*, uint32_t, RunState*, PcxSource*);
using EncodeFn = uint32_t (*)(const uint8_t*, uint32_t, uint8_t*);

// Zero bytes behind the coded data, as a loaded file has them.
constexpr size_t kPadding = 10;

// Length of the line starting at offset at, shorter for the last one when kBenchBytes is no
// multiple of kBenchLineBytes. at must not exceed kBenchBytes, or the unsigned subtraction wraps.
uint32_t LineAt(size_t at) {
    return static_cast<uint32_t>(std::min<size_t>(kBenchLineBytes, kBenchBytes - at));
}

// Codes every line of raw with encode into coded (2 x kBenchBytes); returns the bytes written.
size_t EncodeLines(EncodeFn encode, const std::vector<uint8_t>& raw, std::vector<uint8_t>* coded) {
    size_t written = 0;
    for (size_t at = 0; at < kBenchBytes; at += kBenchLineBytes) {
        // Coded lines are packed without gaps: each starts where the one before ended, as in a
        // file.
        written += encode(raw.data() + at, LineAt(at), coded->data() + written);
    }
    return written;
}

// The input is coded by the plain encoder whichever decoder is timed, so both decoders read the
// same stream.
void RunDecode(benchmark::State& state, DecodeFn decode, DataFn data) {
    const std::vector<uint8_t> raw = data(kBenchBytes, 1);
    std::vector<uint8_t> coded(2 * kBenchBytes + kPadding);
    const size_t codedBytes = EncodeLines(&PlainEncodeScanLine, raw, &coded);
    // The 2 x kBenchBytes part holds the worst case of two coded bytes per data byte, so the
    // padding fits behind the data even then. It lies past the end given to PcxSource.
    std::memset(coded.data() + codedBytes, 0, kPadding);
    std::vector<uint8_t> lines(kBenchBytes);
    std::vector<uint8_t> copied(kBenchBytes);
    TimeBesideMemcpy(
        state,
        [&] {
            // Source and run state start afresh for each pass but are shared by its lines, so each
            // line is decoded from where the previous one stopped.
            PcxSource source{coded.data(), coded.data() + codedBytes};
            RunState run{0, 0};
            for (size_t at = 0; at < kBenchBytes; at += kBenchLineBytes) {
                decode(lines.data() + at, LineAt(at), &run, &source);
            }
            benchmark::DoNotOptimize(lines.data());
            benchmark::ClobberMemory();
        },
        [&] {
            // One copy of the whole block, not line by line, into a buffer of its own so that
            // lines keeps the decoder's output for the check below.
            std::memcpy(copied.data(), raw.data(), kBenchBytes);
            benchmark::DoNotOptimize(copied.data());
            benchmark::ClobberMemory();
        });
    // Checked once, outside the timed work, on what the last pass left in lines.
    if (lines != raw) state.SkipWithError("decoded bytes differ from the data");
    state.counters["coded_bytes"] = static_cast<double>(codedBytes);
    // Counts decoded bytes, not coded ones, so photo-like and flat figures share one scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBenchBytes));
}

void RunEncode(benchmark::State& state, EncodeFn encode, DataFn data) {
    const std::vector<uint8_t> raw = data(kBenchBytes, 1);
    std::vector<uint8_t> coded(2 * kBenchBytes);
    size_t codedBytes = 0;
    for (auto _ : state) {
        // Every pass codes the same data over the same buffer, so the size kept from the last pass
        // stands for all of them.
        codedBytes = EncodeLines(encode, raw, &coded);
        benchmark::DoNotOptimize(coded.data());
        benchmark::ClobberMemory();
    }
    // Reported for the fast and the plain encoder alike, so a difference in output size shows up
    // beside the speed.
    state.counters["coded_bytes"] = static_cast<double>(codedBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBenchBytes));
}

void BM_Decode(benchmark::State& state, DataFn data) {
    RunDecode(state, &DecodeScanLine, data);
}
void BM_DecodePlain(benchmark::State& state, DataFn data) {
    RunDecode(state, &PlainDecodeScanLine, data);
}
void BM_Encode(benchmark::State& state, DataFn data) {
    RunEncode(state, &EncodeScanLine, data);
}
void BM_EncodePlain(benchmark::State& state, DataFn data) {
    RunEncode(state, &PlainEncodeScanLine, data);
}

}  // namespace

// Manual time is needed for the decoders because TimeBesideMemcpy runs two pieces of work and the
// benchmark's own time should cover only the decoding.
BENCHMARK_CAPTURE(BM_Decode, photo, &PhotoLikeBytes)->UseManualTime();
BENCHMARK_CAPTURE(BM_Decode, flat, &FlatBytes)->UseManualTime();
BENCHMARK_CAPTURE(BM_DecodePlain, photo, &PhotoLikeBytes)->UseManualTime();
BENCHMARK_CAPTURE(BM_DecodePlain, flat, &FlatBytes)->UseManualTime();
// The encoders have no memcpy beside them and run in the ordinary state loop, so the library's own
// timing serves.
BENCHMARK_CAPTURE(BM_Encode, photo, &PhotoLikeBytes);
BENCHMARK_CAPTURE(BM_Encode, flat, &FlatBytes);
BENCHMARK_CAPTURE(BM_EncodePlain, photo, &PhotoLikeBytes);
BENCHMARK_CAPTURE(BM_EncodePlain, flat, &FlatBytes);
