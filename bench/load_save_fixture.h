// The images of the whole-load and whole-save benchmarks: a 4000 x 3000 PCX file in each of
// the five layouts, on photo-like and on flat content, kept in memory and in a temporary
// directory. Every figure is reported as bytes_per_second of bitmap pixel bytes (row bytes x
// height), so the module, the rooflines and the comparison libraries line up.
#ifndef BENCH_LOAD_SAVE_FIXTURE_H
#define BENCH_LOAD_SAVE_FIXTURE_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int32_t kImageWidth = 4000;
constexpr int32_t kImageHeight = 3000;

struct BenchLayout {
    const char* name;  // bits per plane x planes, e.g. "8x3"
    uint32_t bitsPerPixel;
    uint32_t planes;
};

// 1x1, 1x4, 4x1, 8x1, 8x3.
const std::vector<BenchLayout>& BenchLayouts();
// "photo" (few runs) and "flat" (long runs).
const std::vector<const char*>& BenchContents();

struct PcxFixture {
    std::string path;            // the file, in the temporary directory
    std::vector<uint8_t> bytes;  // the same file in memory
    int64_t bitmapBytes;         // pixel bytes of the loaded bitmap: row bytes x height
};

// Made on first use; layout and content index the two lists above.
const PcxFixture& GetPcxFixture(size_t layout, size_t content);

// Bitmap bits per pixel of a layout, and its pixel bytes (row bytes x height).
int32_t BitmapBitsOf(const BenchLayout& layout);
int64_t BitmapPixelBytes(const BenchLayout& layout);

// A 4-bit bitmap is always saved in the 4x1 layout: 1x4 is a load-only layout.
bool BenchLayoutSaves(const BenchLayout& layout);

// The progress target of a record whose callback goes on without a word. (A ProgressTarget;
// this header stays free of the module's headers, whose Windows names clash with those of
// some comparison libraries.)
uintptr_t BenchSilentProgress();

// The file reference of a path (a FileRef).
inline uintptr_t BenchFileRef(const std::string& path) {
    return reinterpret_cast<uintptr_t>(path.c_str());
}

// A path in the benchmark's temporary directory, removed with it at exit.
std::string BenchTempPath(const std::string& name);

// "BM_Load/8x3/photo" and the like.
std::string BenchName(const char* what, size_t layout, size_t content);

using ImageBenchmark = std::function<void(benchmark::State&, size_t layout, size_t content)>;

// Registers what/layout/content for every image (only the saved layouts when savesOnly), in
// milliseconds of wall-clock time.
void RegisterImageBenchmarks(const char* what, bool savesOnly, const ImageBenchmark& body);

#endif  // BENCH_LOAD_SAVE_FIXTURE_H
