// Whole loads and saves through the entry points, each beside its floor timed in the same
// iterations (floor and operation take turns, so both see the same machine):
//
//   load floor  what any load of the file must do as the loader is shaped: the information
//               step's open, 128-byte header read and close; the second open, the size, a
//               fresh zero-initialised block of the file's length + 10, reads of 32767 bytes
//               and the close; and a fresh bitmap block of the load's size, filled once.
//   save floors the saved file's bytes written to a fresh file: header, one write per coded
//               scan line and the rest in one (floor_lines), and all of it in one write
//               (floor_one); and one pass reading the bitmap's pixel bytes followed by that
//               one write (floor_read), what any save must do, flat content or not.
//
// x_floor (x_floor_lines, x_floor_one, x_floor_read) is the operation's time over its floor's.
// Large images also report bytes_per_second of bitmap pixel bytes, small files files_per_second;
// every load reports ns_per_pixel.
//
// A load runs from the file through _TQPcxFileLoad (description step included) with a silent
// progress record, and frees the block it returns. A save writes the loaded bitmap with
// _TQPcxFileSave to a new file in the temporary directory. A 4-bit bitmap is always saved in the
// 4x1 layout, so there is no save of 1x4.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/load_save_fixture.h"
#include "bitmap/bitmap_block.h"
#include "module/module_interface.h"

namespace {

constexpr size_t kReadChunk = 32767;

// Loads the fixture once; 0 with the state marked in error when it does not load as its
// image says.
HGLOBAL LoadChecked(benchmark::State& state, const PcxFixture& fixture) {
    HGLOBAL block = _TQPcxFileLoad(BenchFileRef(fixture.path), BenchSilentProgress(), 0, 0, 0);
    if (block == nullptr) {
        state.SkipWithError("load failed");
        return nullptr;
    }
    const ImageKind kind = GetImageKind(block);
    if (kind.BitCount != BitmapBitsOf(BenchLayouts()[fixture.image->layout]) ||
        kind.Width != fixture.image->width || kind.Height != fixture.image->height) {
        GlobalFree(block);
        state.SkipWithError("loaded bitmap has the wrong shape");
        return nullptr;
    }
    return block;
}

bool ReadWhole(int fd, uint8_t* into, size_t count, size_t chunk) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = read(fd, into + done, std::min(chunk, count - done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteWhole(int fd, const uint8_t* from, size_t count) {
    while (count > 0) {
        const ssize_t put = write(fd, from, count);
        if (put <= 0) return false;
        from += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

// One pass of the load floor described at the top; false when a call fails.
bool LoadFloorOnce(const PcxFixture& fixture, SIZE_T bitmapBlockBytes) {
    uint8_t header[128];
    int fd = open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool headerRead = ReadWhole(fd, header, sizeof header, sizeof header);
    close(fd);
    fd = open(fixture.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (!headerRead || fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    const auto length = static_cast<size_t>(st.st_size);
    HGLOBAL file = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length + 10);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(file));
    const bool fileRead = bytes != nullptr && ReadWhole(fd, bytes, length, kReadChunk);
    close(fd);
    HGLOBAL bitmap = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bitmapBlockBytes);
    auto* pixels = static_cast<uint8_t*>(GlobalLock(bitmap));
    if (pixels != nullptr) std::memset(pixels, header[0], bitmapBlockBytes);
    benchmark::DoNotOptimize(pixels);
    benchmark::ClobberMemory();
    GlobalUnlock(bitmap);
    GlobalFree(bitmap);
    GlobalUnlock(file);
    GlobalFree(file);
    return fileRead && pixels != nullptr;
}

void SetTimeCounters(benchmark::State& state, const PcxFixture& fixture, double seconds) {
    const double n = static_cast<double>(state.iterations());
    if (fixture.image->small) {
        state.counters["files_per_second"] = n / seconds;
    } else {
        state.SetBytesProcessed(state.iterations() * fixture.bitmapBytes);
    }
}

void BM_Load(benchmark::State& state, size_t image) {
    const PcxFixture& fixture = GetPcxFixture(image);
    const BenchLayout& layout = BenchLayouts()[fixture.image->layout];
    HGLOBAL first = LoadChecked(state, fixture);
    if (first == nullptr) return;
    GlobalFree(first);
    const auto bitmapBlockBytes = static_cast<SIZE_T>(
        BitmapBlockBytes(fixture.image->width, fixture.image->height, BitmapBitsOf(layout)));
    const FileRef file = BenchFileRef(fixture.path);
    double loadTime = 0;
    double floorTime = 0;
    bool floorFirst = false;
    for (auto _ : state) {
        floorFirst = !floorFirst;
        double floorStart = 0;
        double floorEnd = 0;
        if (floorFirst) {
            floorStart = BenchNow();
            if (!LoadFloorOnce(fixture, bitmapBlockBytes)) state.SkipWithError("floor failed");
            floorEnd = BenchNow();
        }
        const double start = BenchNow();
        HGLOBAL block = _TQPcxFileLoad(file, BenchSilentProgress(), 0, 0, 0);
        benchmark::DoNotOptimize(block);
        GlobalFree(block);
        const double end = BenchNow();
        if (!floorFirst) {
            floorStart = BenchNow();
            if (!LoadFloorOnce(fixture, bitmapBlockBytes)) state.SkipWithError("floor failed");
            floorEnd = BenchNow();
        }
        if (block == nullptr) {
            state.SkipWithError("load failed");
            break;
        }
        state.SetIterationTime(end - start);
        loadTime += end - start;
        floorTime += floorEnd - floorStart;
    }
    const double n = static_cast<double>(state.iterations());
    const double pixels = double{1} * fixture.image->width * fixture.image->height;
    SetTimeCounters(state, fixture, loadTime);
    state.counters["floor_us"] = floorTime / n * 1e6;
    state.counters["x_floor"] = loadTime / floorTime;
    state.counters["ns_per_pixel"] = loadTime / n / pixels * 1e9;
}

// Pixel bytes of a block as the module lays them out.
std::vector<uint8_t> PixelsOf(HGLOBAL block, const PcxFixture& fixture) {
    const int32_t bits = BitmapBitsOf(BenchLayouts()[fixture.image->layout]);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    const uint8_t* base = CreatedBlockPixelBase(bytes, bits);
    std::vector<uint8_t> pixels(base, base + fixture.bitmapBytes);
    GlobalUnlock(block);
    return pixels;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
        bytes.resize(static_cast<size_t>(st.st_size));
        if (!ReadWhole(fd, bytes.data(), bytes.size(), bytes.size())) bytes.clear();
    }
    if (fd >= 0) close(fd);
    return bytes;
}

// Writes bytes to a new file at path: in one write, or as the header, one write per coded
// line and the rest. False when a call fails.
bool SaveFloorOnce(const std::string& path, const std::vector<uint8_t>& bytes,
                   const std::vector<uint32_t>& codedLines, bool oneWrite) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written = true;
    if (oneWrite) {
        written = WriteWhole(fd, bytes.data(), bytes.size());
    } else {
        size_t at = 128;
        written = WriteWhole(fd, bytes.data(), at);
        for (const uint32_t length : codedLines) {
            written = written && WriteWhole(fd, bytes.data() + at, length);
            at += length;
        }
        written = written && WriteWhole(fd, bytes.data() + at, bytes.size() - at);
    }
    close(fd);
    return written;
}

// One pass reading the pixel bytes of the bitmap block, as a save must read them once; returns
// a fold of them, so that the pass is not left out.
uint64_t ReadBitmapOnce(HGLOBAL bitmap, const PcxFixture& fixture) {
    const int32_t bits = BitmapBitsOf(BenchLayouts()[fixture.image->layout]);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(bitmap));
    const uint8_t* base = CreatedBlockPixelBase(bytes, bits);
    const auto size = static_cast<size_t>(fixture.bitmapBytes);
    uint64_t fold[4] = {};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (size_t k = 0; k < 4; ++k) {
            uint64_t word;
            std::memcpy(&word, base + i + 8 * k, 8);
            fold[k] ^= word;
        }
    }
    for (; i < size; ++i) fold[0] ^= base[i];
    GlobalUnlock(bitmap);
    return fold[0] ^ fold[1] ^ fold[2] ^ fold[3];
}

void BM_Save(benchmark::State& state, size_t image) {
    const PcxFixture& fixture = GetPcxFixture(image);
    HGLOBAL bitmap = LoadChecked(state, fixture);
    if (bitmap == nullptr) return;
    const std::string out = BenchTempPath("save.pcx");
    const std::string floorOut = BenchTempPath("save_floor.pcx");
    const FileRef file = BenchFileRef(out);

    // The saved file must load back to the same pixels, or the figure means nothing; its
    // coded lines are those of the fixture, the same lines coded the same way.
    HGLOBAL again = nullptr;
    if (_TQPcxFileSave(file, bitmap, BenchSilentProgress(), 0, 0, 0) != 0) {
        again = _TQPcxFileLoad(file, BenchSilentProgress(), 0, 0, 0);
    }
    const bool same = again != nullptr && PixelsOf(again, fixture) == PixelsOf(bitmap, fixture);
    if (again != nullptr) GlobalFree(again);
    const std::vector<uint8_t> saved = FileBytes(out);
    size_t linesEnd = 128;
    for (const uint32_t length : fixture.codedLines) linesEnd += length;
    if (!same || saved.size() < linesEnd ||
        !std::equal(saved.begin() + 128, saved.begin() + static_cast<std::ptrdiff_t>(linesEnd),
                    fixture.bytes.begin() + 128)) {
        GlobalFree(bitmap);
        state.SkipWithError("save does not give the fixture's lines back");
        return;
    }

    double saveTime = 0;
    double linesTime = 0;
    double oneTime = 0;
    double readTime = 0;
    for (auto _ : state) {
        // Each save makes a new file: truncating the last one would make the file system
        // flush it at close.
        unlink(out.c_str());
        unlink(floorOut.c_str());
        const double start = BenchNow();
        const int32_t done = _TQPcxFileSave(file, bitmap, BenchSilentProgress(), 0, 0, 0);
        const double end = BenchNow();
        const bool lines = SaveFloorOnce(floorOut, saved, fixture.codedLines, false);
        const double linesEnd2 = BenchNow();
        unlink(floorOut.c_str());
        const double oneStart = BenchNow();
        const bool one = SaveFloorOnce(floorOut, saved, fixture.codedLines, true);
        const double oneEnd = BenchNow();
        unlink(floorOut.c_str());
        const double readStart = BenchNow();
        benchmark::DoNotOptimize(ReadBitmapOnce(bitmap, fixture));
        const bool read = SaveFloorOnce(floorOut, saved, fixture.codedLines, true);
        const double readEnd = BenchNow();
        if (done == 0 || !lines || !one || !read) {
            state.SkipWithError("save failed");
            break;
        }
        state.SetIterationTime(end - start);
        saveTime += end - start;
        linesTime += linesEnd2 - end;
        oneTime += oneEnd - oneStart;
        readTime += readEnd - readStart;
    }
    GlobalFree(bitmap);
    unlink(out.c_str());
    unlink(floorOut.c_str());
    const double n = static_cast<double>(state.iterations());
    SetTimeCounters(state, fixture, saveTime);
    state.counters["floor_lines_us"] = linesTime / n * 1e6;
    state.counters["floor_one_us"] = oneTime / n * 1e6;
    state.counters["x_floor_lines"] = saveTime / linesTime;
    state.counters["x_floor_one"] = saveTime / oneTime;
    state.counters["floor_read_us"] = readTime / n * 1e6;
    state.counters["x_floor_read"] = saveTime / readTime;
}

int RegisterLoadSave() {
    RegisterImageBenchmarks("BM_Load", BenchImageSet::kAll, false, BM_Load, true);
    RegisterImageBenchmarks("BM_Save", BenchImageSet::kAll, true, BM_Save, true);
    return 0;
}

const int g_registered = RegisterLoadSave();

}  // namespace
