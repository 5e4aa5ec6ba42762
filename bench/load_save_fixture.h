// The images of the whole-load and whole-save benchmarks: a 4000 x 3000 PCX file in each of
// the five layouts, and the small files PCX images usually are (64 x 64 and 320 x 200 at 8
// bits, 640 x 480 at 24 bits), each on photo-like and on flat content, kept in memory and in a
// temporary directory. Large-image figures are bytes_per_second of bitmap pixel bytes (row
// bytes x height), so the module, its floors and the comparison libraries line up; small-file
// figures are files per second.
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

struct BenchImage {
    std::string name;  // "8x3/photo", "64x64x8/flat"
    size_t layout;     // index of BenchLayouts()
    size_t content;    // index of BenchContents()
    int32_t width;
    int32_t height;
    bool small;
};

// The large images (every layout and content) first, then the small files.
const std::vector<BenchImage>& BenchImages();

struct PcxFixture {
    const BenchImage* image;
    std::string path;                  // the file, in the temporary directory
    std::vector<uint8_t> bytes;        // the same file in memory
    std::vector<uint32_t> codedLines;  // coded length of each scan line, top first
    int64_t bitmapBytes;               // pixel bytes of the loaded bitmap: row bytes x height
};

// Made on first use.
const PcxFixture& GetPcxFixture(size_t image);

// Bitmap bits per pixel of a layout.
int32_t BitmapBitsOf(const BenchLayout& layout);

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

// Seconds on the monotonic clock, for benchmarks that time their own iterations.
double BenchNow();

using ImageBenchmark = std::function<void(benchmark::State&, size_t image)>;

enum class BenchImageSet { kLarge, kAll };

// Registers what/image for every image of the set (only the saved layouts when savesOnly),
// in wall-clock time: milliseconds for large images, microseconds for small files. With
// manualTime the body times its iterations itself (SetIterationTime).
void RegisterImageBenchmarks(const char* what, BenchImageSet set, bool savesOnly,
                             const ImageBenchmark& body, bool manualTime = false);

#endif  // BENCH_LOAD_SAVE_FIXTURE_H
