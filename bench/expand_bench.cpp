// Expand-and-pack per PCX layout, as the loader does it and as the plain loops do it, over
// ~kBenchBytes of bitmap rows of 4000 pixels; the figure is bitmap-row bytes produced per
// second. The loader expands each scan line right after decoding it into its one line
// buffer, so the line is in cache: a small pool of distinct photo-like lines stands for that
// buffer, while every bitmap row is a fresh one, as in a real block. The fast routines are
// timed beside a memcpy of the row bytes from the same lines (x_memcpy, bench_data.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/bench_data.h"
#include "bitmap/scanline_expand.h"
#include "common/checked_size.h"
#include "tests/reference/plain_codec.h"

namespace {

constexpr uint32_t kRowPixels = 4000;
constexpr size_t kLinePool = 8;

struct ExpandSetup {
    uint32_t bytesPerLine;
    uint32_t packBits;
    size_t rowBytes;
    size_t rows;
    std::vector<uint8_t> lines;   // kLinePool scan lines of bytesPerLine x planes bytes
    std::vector<uint8_t> pixels;  // the pixel buffer, bytesPerLine x planes x 8 bytes
    std::vector<uint8_t> bitmap;  // rows bitmap rows, zero-filled
};

ExpandSetup MakeSetup(uint32_t bitsPerPixel, uint32_t planes) {
    ExpandSetup s;
    uint32_t bytesPerLine = (kRowPixels * bitsPerPixel + 7) / 8;
    bytesPerLine += bytesPerLine % 2;
    s.bytesPerLine = bytesPerLine;
    s.packBits = bitsPerPixel * planes;
    s.rowBytes = static_cast<size_t>(
        BitmapRowBytes(static_cast<int32_t>(kRowPixels), static_cast<int32_t>(s.packBits)));
    s.rows = std::max<size_t>(1, kBenchBytes / s.rowBytes);
    s.lines = PhotoLikeBytes(kLinePool * bytesPerLine * planes);
    s.pixels.assign(size_t{bytesPerLine} * planes * 8, 0);
    s.bitmap.assign(s.rows * s.rowBytes, 0);
    return s;
}

void BM_ExpandPack(benchmark::State& state, uint32_t bitsPerPixel, uint32_t planes) {
    ExpandSetup s = MakeSetup(bitsPerPixel, planes);
    const size_t lineBytes = size_t{s.bytesPerLine} * planes;
    // The copy writes each row's bytes from a line of the pool, as much as a row holds.
    const size_t copyBytes = std::min(lineBytes, s.rowBytes);
    TimeBesideMemcpy(
        state,
        [&] {
            for (size_t r = 0; r < s.rows; ++r) {
                const uint8_t* line = s.lines.data() + r % kLinePool * lineBytes;
                uint8_t* row = s.bitmap.data() + r * s.rowBytes;
                if (planes == 1) {
                    CopyPlaneLineToRow(row, line, kRowPixels, bitsPerPixel);
                } else if (planes == 3) {
                    CopyTriplePlanesToRow(row, line, s.bytesPerLine, kRowPixels);
                } else {
                    MergePlaneLines(s.pixels.data(), line, s.bytesPerLine, planes, bitsPerPixel);
                    PackBitmapRow(row, s.pixels.data(), kRowPixels, s.packBits);
                }
            }
            benchmark::DoNotOptimize(s.bitmap.data());
            benchmark::ClobberMemory();
        },
        [&] {
            for (size_t r = 0; r < s.rows; ++r) {
                std::memcpy(s.bitmap.data() + r * s.rowBytes,
                            s.lines.data() + r % kLinePool * lineBytes, copyBytes);
            }
            benchmark::DoNotOptimize(s.bitmap.data());
            benchmark::ClobberMemory();
        });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.rows * s.rowBytes));
}

void BM_ExpandPackPlain(benchmark::State& state, uint32_t bitsPerPixel, uint32_t planes) {
    ExpandSetup s = MakeSetup(bitsPerPixel, planes);
    const size_t lineBytes = size_t{s.bytesPerLine} * planes;
    for (auto _ : state) {
        for (size_t r = 0; r < s.rows; ++r) {
            const uint8_t* line = s.lines.data() + r % kLinePool * lineBytes;
            uint8_t* row = s.bitmap.data() + r * s.rowBytes;
            if (planes == 1) {
                PlainUnpackPlaneLine(s.pixels.data(), line, s.bytesPerLine, 1, bitsPerPixel);
            } else {
                PlainMergePlaneLines(s.pixels.data(), line, s.bytesPerLine, planes, bitsPerPixel);
            }
            PlainPackBitmapRow(row, s.pixels.data(), kRowPixels, s.packBits);
        }
        benchmark::DoNotOptimize(s.bitmap.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.rows * s.rowBytes));
}

}  // namespace

BENCHMARK_CAPTURE(BM_ExpandPack, 1x1, 1, 1)->UseManualTime();
BENCHMARK_CAPTURE(BM_ExpandPack, 4x1, 4, 1)->UseManualTime();
BENCHMARK_CAPTURE(BM_ExpandPack, 8x1, 8, 1)->UseManualTime();
BENCHMARK_CAPTURE(BM_ExpandPack, 1x4, 1, 4)->UseManualTime();
BENCHMARK_CAPTURE(BM_ExpandPack, 8x3, 8, 3)->UseManualTime();
BENCHMARK_CAPTURE(BM_ExpandPackPlain, 1x1, 1, 1);
BENCHMARK_CAPTURE(BM_ExpandPackPlain, 4x1, 4, 1);
BENCHMARK_CAPTURE(BM_ExpandPackPlain, 8x1, 8, 1);
BENCHMARK_CAPTURE(BM_ExpandPackPlain, 1x4, 1, 4);
BENCHMARK_CAPTURE(BM_ExpandPackPlain, 8x3, 8, 3);
