// Where a whole load or save spends its time: the steps of the load and save routines timed
// apart, on the images of load_save_bench.cpp, in bytes_per_second of bitmap pixel bytes.
//   SourceFile  the file read into its block (LoadSourceFile), block released
//   Decode      every scan line decoded from the file block in memory (DecodeScanLine), beside
//               a memcpy of every decoded line into the line buffer (x_memcpy, bench_data.h)
//   Expand      every decoded line expanded and packed into a bitmap row already touched
//               (24-bit rows of a bitmap larger than the cache streamed past it, as the rows
//               loop writes them into a caller's buffer), beside a memcpy of each line's first
//               row bytes into its row (x_memcpy)
//   Encode      every scan line coded (EncodeScanLine), as the saver gives them
//   SaveTiny    a whole save of a one-pixel 8-bit bitmap: header, one line, trailer, all
//               fields written one at a time (per-save fixed cost, per save)
//   LineWrites  3000 small writes to a new data file: one write per scan line (per save)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "bench/load_save_fixture.h"
#include "bitmap/bitmap_block.h"
#include "bitmap/pcx_load.h"
#include "bitmap/scanline_expand.h"
#include "bitmap/scanline_quads.h"
#include "bitmap/working_buffer.h"
#include "module/module_interface.h"
#include "tests/reference/plain_codec.h"

namespace {

uint32_t BytesPerLine(const BenchLayout& layout) {
    return (kImageWidth * layout.bitsPerPixel + 7) / 8;
}

uint32_t LineBytes(const BenchLayout& layout) {
    return BytesPerLine(layout) * layout.planes;
}

// Every decoded scan line of the fixture, one after another.
std::vector<uint8_t> DecodedLines(const PcxFixture& fixture, const BenchLayout& layout) {
    std::vector<uint8_t> file = fixture.bytes;
    file.resize(file.size() + 10, 0);
    PcxSource source{file.data() + 128, file.data() + fixture.bytes.size()};
    RunState run{0, 0};
    const uint32_t lineBytes = LineBytes(layout);
    std::vector<uint8_t> lines(size_t{lineBytes} * kImageHeight);
    for (int32_t r = 0; r < kImageHeight; ++r) {
        PlainDecodeScanLine(lines.data() + size_t{lineBytes} * r, lineBytes, &run, &source);
    }
    return lines;
}

void BM_SourceFile(benchmark::State& state, size_t image) {
    const PcxFixture& fixture = GetPcxFixture(image);
    const FileRef file = BenchFileRef(fixture.path);
    for (auto _ : state) {
        PcxSource source{nullptr, nullptr};
        if (LoadSourceFile(file, &source) == 0) {
            state.SkipWithError("cannot read the file");
            break;
        }
        ReleaseWorkingBuffer(source.cursor);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

void BM_Decode(benchmark::State& state, size_t image) {
    const PcxFixture& fixture = GetPcxFixture(image);
    const BenchLayout& which = BenchLayouts()[fixture.image->layout];
    const uint32_t lineBytes = LineBytes(which);
    uint8_t* start = AllocateWorkingBuffer(static_cast<int64_t>(fixture.bytes.size()) + 10);
    uint8_t* line = AllocateWorkingBuffer(int64_t{lineBytes} * 8);
    if (start == nullptr || line == nullptr) {
        state.SkipWithError("no memory");
    } else {
        std::memcpy(start, fixture.bytes.data(), fixture.bytes.size());
        const std::vector<uint8_t> lines = DecodedLines(fixture, which);
        TimeBesideMemcpy(
            state,
            [&] {
                PcxSource source{start + 128, start + fixture.bytes.size()};
                RunState run{0, 0};
                for (int32_t r = 0; r < kImageHeight; ++r) {
                    DecodeScanLine(line, lineBytes, &run, &source);
                }
                benchmark::DoNotOptimize(line);
                benchmark::ClobberMemory();
            },
            [&] {
                for (int32_t r = 0; r < kImageHeight; ++r) {
                    std::memcpy(line, lines.data() + size_t{lineBytes} * r, lineBytes);
                }
                benchmark::DoNotOptimize(line);
                benchmark::ClobberMemory();
            });
    }
    ReleaseWorkingBuffer(start);
    ReleaseWorkingBuffer(line);
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

void BM_Expand(benchmark::State& state, size_t image) {
    const PcxFixture& fixture = GetPcxFixture(image);
    const BenchLayout& which = BenchLayouts()[fixture.image->layout];
    const std::vector<uint8_t> lines = DecodedLines(fixture, which);
    const uint32_t lineBytes = LineBytes(which);
    const int32_t bits = BitmapBitsOf(which);
    const int32_t rowBytes = BitmapRowBytes(kImageWidth, bits);
    const uint8_t zeros[256] = {};
    HGLOBAL bitmap =
        CreateBitmapBlock(kImageWidth, kImageHeight, bits, zeros, zeros, zeros, 300, 300);
    uint8_t* pixels = AllocateWorkingBuffer(int64_t{lineBytes} * 8);
    auto* block = bitmap == nullptr ? nullptr : static_cast<uint8_t*>(GlobalLock(bitmap));
    if (block == nullptr || pixels == nullptr) {
        state.SkipWithError("no memory");
    } else {
        uint8_t* base = CreatedBlockPixelBase(block, bits);
        std::memset(base, 0, size_t(rowBytes) * kImageHeight);
        const size_t copyBytes = std::min<size_t>(lineBytes, size_t(rowBytes));
        // Rows already touched, as the rows loop streams them into a caller's buffer.
        const bool streamed = uint64_t(rowBytes) * kImageHeight >= kStreamedBitmapBytes;
        TimeBesideMemcpy(
            state,
            [&] {
                for (int32_t r = 0; r < kImageHeight; ++r) {
                    const uint8_t* line = lines.data() + size_t{lineBytes} * r;
                    uint8_t* row = BitmapImageRow(base, kImageHeight, rowBytes, r);
                    if (which.planes == 1) {
                        CopyPlaneLineToRow(row, line, kImageWidth, which.bitsPerPixel);
                    } else if (which.planes == 3 && streamed) {
                        StreamTriplePlanesToRow(row, line, BytesPerLine(which), kImageWidth);
                    } else if (which.planes == 3) {
                        CopyTriplePlanesToRow(row, line, BytesPerLine(which), kImageWidth);
                    } else {
                        CopyFourPlanesToRow(row, line, BytesPerLine(which), kImageWidth);
                    }
                }
                benchmark::DoNotOptimize(base);
                benchmark::ClobberMemory();
            },
            [&] {
                for (int32_t r = 0; r < kImageHeight; ++r) {
                    std::memcpy(BitmapImageRow(base, kImageHeight, rowBytes, r),
                                lines.data() + size_t{lineBytes} * r, copyBytes);
                }
                benchmark::DoNotOptimize(base);
                benchmark::ClobberMemory();
            });
        GlobalUnlock(bitmap);
    }
    if (bitmap != nullptr) GlobalFree(bitmap);
    ReleaseWorkingBuffer(pixels);
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

void BM_Encode(benchmark::State& state, size_t image) {
    const PcxFixture& fixture = GetPcxFixture(image);
    const BenchLayout& which = BenchLayouts()[fixture.image->layout];
    const std::vector<uint8_t> lines = DecodedLines(fixture, which);
    const uint32_t lineBytes = LineBytes(which);
    uint8_t* output = AllocateWorkingBuffer(int64_t{lineBytes} * 8);
    if (output == nullptr) {
        state.SkipWithError("no memory");
    } else {
        for (auto _ : state) {
            for (int32_t r = 0; r < kImageHeight; ++r) {
                benchmark::DoNotOptimize(
                    EncodeScanLine(lines.data() + size_t{lineBytes} * r, lineBytes, output));
            }
            benchmark::ClobberMemory();
        }
    }
    ReleaseWorkingBuffer(output);
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

void BM_SaveTiny(benchmark::State& state) {
    const ProgressTarget target = BenchSilentProgress();
    uint8_t ramp[256];
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
    HGLOBAL bitmap = CreateBitmapBlock(1, 1, 8, ramp, ramp, ramp, 300, 300);
    const std::string out = BenchTempPath("tiny.pcx");
    const FileRef file = BenchFileRef(out);
    for (auto _ : state) {
        state.PauseTiming();
        unlink(out.c_str());
        state.ResumeTiming();
        if (bitmap == nullptr || _TQPcxFileSave(file, bitmap, target, 0, 0, 0) == 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
    if (bitmap != nullptr) GlobalFree(bitmap);
    unlink(out.c_str());
}

// One new data file with one small __hwrite per scan line of the image, as a save of flat
// content makes them: the cost of one system call per line.
void BM_LineWrites(benchmark::State& state) {
    const std::string out = BenchTempPath("lines.pcx");
    const uint8_t coded[16] = {};
    for (auto _ : state) {
        state.PauseTiming();
        unlink(out.c_str());
        state.ResumeTiming();
        const DataFile handle = DataFileCreateOpen(BenchFileRef(out));
        for (int32_t r = 0; r < kImageHeight && handle != DATAFILE_NONE; ++r) {
            if (__hwrite(handle, coded, sizeof coded) != sizeof coded) {
                state.SkipWithError("write failed");
                break;
            }
        }
        DataFileClose(handle);
    }
    unlink(out.c_str());
}

int RegisterSplits() {
    RegisterImageBenchmarks("BM_Split_SourceFile", BenchImageSet::kLarge, false, BM_SourceFile);
    RegisterImageBenchmarks("BM_Split_Decode", BenchImageSet::kLarge, false, BM_Decode, true);
    RegisterImageBenchmarks("BM_Split_Expand", BenchImageSet::kLarge, false, BM_Expand, true);
    RegisterImageBenchmarks("BM_Split_Encode", BenchImageSet::kLarge, true, BM_Encode);
    benchmark::RegisterBenchmark("BM_Split_SaveTiny", BM_SaveTiny)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_Split_LineWrites", BM_LineWrites)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    return 0;
}

const int g_registered = RegisterSplits();

}  // namespace
