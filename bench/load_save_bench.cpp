// Whole loads and saves through the entry points, 4000 x 3000 in every layout, beside the two
// floors of the same run: reading the file with plain read(), and filling a fresh block of
// the bitmap's size. All in bytes_per_second of bitmap pixel bytes, wall-clock time.
//
// A load runs from the file through _TQPcxFileLoad (description step included) with a silent
// progress record, and frees the block it returns. A save writes the loaded bitmap with
// _TQPcxFileSave to a new file in the temporary directory. A 4-bit bitmap is always saved in the
// 4x1 layout, so there is no save of 1x4.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/load_save_fixture.h"
#include "bitmap/bitmap_block.h"
#include "module/module_interface.h"

namespace {

// Loads the fixture once; 0 with the state marked in error when it does not load as the
// layout says.
HGLOBAL LoadChecked(benchmark::State& state, const PcxFixture& fixture, const BenchLayout& layout) {
    HGLOBAL block = _TQPcxFileLoad(BenchFileRef(fixture.path), BenchSilentProgress(), 0, 0, 0);
    if (block == nullptr) {
        state.SkipWithError("load failed");
        return nullptr;
    }
    const ImageKind kind = GetImageKind(block);
    if (kind.BitCount != BitmapBitsOf(layout) || kind.Width != kImageWidth ||
        kind.Height != kImageHeight) {
        GlobalFree(block);
        state.SkipWithError("loaded bitmap has the wrong shape");
        return nullptr;
    }
    return block;
}

void BM_FreshBlock(benchmark::State& state, size_t layout) {
    const BenchLayout& which = BenchLayouts()[layout];
    const auto blockBytes =
        static_cast<SIZE_T>(BitmapBlockBytes(kImageWidth, kImageHeight, BitmapBitsOf(which)));
    int value = 0;
    for (auto _ : state) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, blockBytes);
        auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
        if (bytes == nullptr) {
            state.SkipWithError("no memory");
            break;
        }
        std::memset(bytes, ++value & 0xFF, blockBytes);
        benchmark::DoNotOptimize(bytes);
        benchmark::ClobberMemory();
        GlobalUnlock(block);
        GlobalFree(block);
    }
    state.SetBytesProcessed(state.iterations() * BitmapPixelBytes(which));
}

void BM_ReadFile(benchmark::State& state, size_t layout, size_t content) {
    const PcxFixture& fixture = GetPcxFixture(layout, content);
    // A block from the same allocator as the loader's, touched once: read() into memory on
    // small pages can run several times slower than into huge pages.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, fixture.bytes.size());
    auto* buffer = static_cast<uint8_t*>(GlobalLock(block));
    if (buffer == nullptr) {
        state.SkipWithError("no memory");
        return;
    }
    std::memset(buffer, 1, fixture.bytes.size());
    for (auto _ : state) {
        const int fd = open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
        size_t done = 0;
        while (fd >= 0 && done < fixture.bytes.size()) {
            const ssize_t got = read(fd, buffer + done, fixture.bytes.size() - done);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        if (fd >= 0) close(fd);
        if (done != fixture.bytes.size()) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    GlobalUnlock(block);
    GlobalFree(block);
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
    state.counters["file_bytes"] = static_cast<double>(fixture.bytes.size());
}

void BM_Load(benchmark::State& state, size_t layout, size_t content) {
    const PcxFixture& fixture = GetPcxFixture(layout, content);
    HGLOBAL first = LoadChecked(state, fixture, BenchLayouts()[layout]);
    if (first == nullptr) return;
    GlobalFree(first);
    const FileRef file = BenchFileRef(fixture.path);
    for (auto _ : state) {
        HGLOBAL block = _TQPcxFileLoad(file, BenchSilentProgress(), 0, 0, 0);
        if (block == nullptr) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(block);
        GlobalFree(block);
    }
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

// Pixel bytes of a block as the module lays them out.
std::vector<uint8_t> PixelsOf(HGLOBAL block, int32_t bits) {
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    const uint8_t* base = CreatedBlockPixelBase(bytes, bits);
    std::vector<uint8_t> pixels(base,
                                base + int64_t{BitmapRowBytes(kImageWidth, bits)} * kImageHeight);
    GlobalUnlock(block);
    return pixels;
}

void BM_Save(benchmark::State& state, size_t layout, size_t content) {
    const PcxFixture& fixture = GetPcxFixture(layout, content);
    const BenchLayout& which = BenchLayouts()[layout];
    HGLOBAL bitmap = LoadChecked(state, fixture, which);
    if (bitmap == nullptr) return;
    const std::string out = BenchTempPath("save.pcx");
    const FileRef file = BenchFileRef(out);

    // The saved file must load back to the same pixels, or the figure means nothing.
    HGLOBAL again = nullptr;
    if (_TQPcxFileSave(file, bitmap, BenchSilentProgress(), 0, 0, 0) != 0) {
        again = _TQPcxFileLoad(file, BenchSilentProgress(), 0, 0, 0);
    }
    const int32_t bits = BitmapBitsOf(which);
    const bool same = again != nullptr && PixelsOf(again, bits) == PixelsOf(bitmap, bits);
    if (again != nullptr) GlobalFree(again);
    if (!same) {
        GlobalFree(bitmap);
        state.SkipWithError("save does not load back to the same pixels");
        return;
    }

    for (auto _ : state) {
        // Each save makes a new file: truncating the last one would make the file system
        // flush it at close.
        state.PauseTiming();
        unlink(out.c_str());
        state.ResumeTiming();
        if (_TQPcxFileSave(file, bitmap, BenchSilentProgress(), 0, 0, 0) == 0) {
            state.SkipWithError("save failed");
            break;
        }
    }
    GlobalFree(bitmap);
    unlink(out.c_str());
    state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
}

int RegisterLoadSave() {
    for (size_t l = 0; l < BenchLayouts().size(); ++l) {
        const std::string fresh = std::string("BM_FreshBlock/") + BenchLayouts()[l].name;
        benchmark::RegisterBenchmark(fresh.c_str(),
                                     [l](benchmark::State& s) { BM_FreshBlock(s, l); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    RegisterImageBenchmarks("BM_ReadFile", false, BM_ReadFile);
    RegisterImageBenchmarks("BM_Load", false, BM_Load);
    RegisterImageBenchmarks("BM_Save", true, BM_Save);
    return 0;
}

const int g_registered = RegisterLoadSave();

}  // namespace
