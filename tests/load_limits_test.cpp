// What a load may cost: its memory stays within the file, the bitmap and the two line
// buffers, and no file, however crafted, makes it run much longer than filling its bitmap or,
// where the data is long, longer than a pass over the data. The figures are printed and kept
// as test properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/checked_size.h"
#include "module/module_interface.h"
#include "tests/support/pcx_bytes.h"
#include "tests/support/progress_log.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Scan lines with few runs, as photographs have: a gradient with noise, whose values for
// the narrower layouts stay within their bits.
Bytes PhotoLines(uint32_t lineBytes, uint32_t lines, uint8_t mask) {
    Bytes raw(size_t{lineBytes} * lines);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < lines; ++y) {
        for (uint32_t x = 0; x < lineBytes; ++x) {
            noise = noise * 1103515245u + 12345u;
            raw[size_t{y} * lineBytes + x] =
                static_cast<uint8_t>(((x / 7 + y / 5) + (noise >> 28)) & mask);
        }
    }
    return raw;
}

struct Measured {
    HGLOBAL block;
    int64_t peakBytes;       // highest bytes held during the load, beyond those held before
    int64_t largestRequest;  // largest single allocation of the load
    double seconds;
};

Measured MeasureLoad(const std::string& path) {
    const GlobalDebugCounters before = GlobalDebugGetCounters();
    GlobalDebugResetPeak();
    const Clock::time_point start = Clock::now();
    HGLOBAL block = _TQPcxFileLoad(RefOf(path), SilentTarget(), 0, 0, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const GlobalDebugCounters after = GlobalDebugGetCounters();
    return Measured{block, after.peakLiveBytes - before.liveBytes, after.largestRequest, seconds};
}

// The fastest of three loads, which must all succeed.
double SecondsToLoad(const std::string& path) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const Measured m = MeasureLoad(path);
        EXPECT_NE(m.block, nullptr);
        GlobalFree(m.block);
        best = std::min(best, m.seconds);
    }
    return best;
}

// The fastest of three fills of a fresh block of the bitmap's size, row by row.
double SecondsToFill(int64_t blockBytes, int32_t rows, int32_t rowBytes) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(blockBytes));
        auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
        for (int32_t r = 0; r < rows; ++r) {
            std::fill_n(bytes + blockBytes - int64_t{r + 1} * rowBytes, rowBytes, uint8_t{0x5A});
        }
        GlobalUnlock(block);
        GlobalFree(block);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void Report(const std::string& key, double value) {
    ::testing::Test::RecordProperty(key, std::to_string(value));
    std::printf("  %s: %.6g\n", key.c_str(), value);
}

class LoadLimits : public ::testing::Test {
  protected:
    TempDir dir_;
    const std::string path_ = dir_.File("limits.pcx");
};

// Peak memory of a load: the file block (file and 10 bytes), the bitmap block, and the two
// line buffers of 8 x BytesPerLine x NPlanes bytes; nothing else, in every layout.
TEST_F(LoadLimits, PeakMemoryIsFileBitmapAndLineBuffers) {
    std::array<uint8_t, 768> colours{};
    const struct {
        const char* name;
        uint8_t bits, planes, mask;
        uint32_t width;
        uint16_t bytesPerLine;
        uint8_t version;
    } layouts[] = {
        {"1 bit", 1, 1, 0xFF, 301, 40, 3},    {"1 bit, 4 planes", 1, 4, 0xFF, 301, 38, 3},
        {"4 bits", 4, 1, 0xFF, 301, 152, 3},  {"8 bits, trailer", 8, 1, 0xFF, 301, 302, 5},
        {"24 bits", 8, 3, 0xFF, 301, 302, 3},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        const uint32_t height = 67;
        const uint32_t lineBytes = uint32_t{l.bytesPerLine} * l.planes;
        const Bytes file =
            MakePcxFile(LayoutHeader(l.bits, l.planes, l.width, height, l.bytesPerLine, l.version),
                        EncodeLines(PhotoLines(lineBytes, height, l.mask), lineBytes),
                        l.version == 5 ? &colours : nullptr);
        WriteFileBytes(path_, file);
        const ResourceSnapshot before = TakeResourceSnapshot();
        const Measured m = MeasureLoad(path_);
        ASSERT_NE(m.block, nullptr);
        const int64_t blockBytes = static_cast<int64_t>(GlobalSize(m.block));
        const int64_t fileBlock = static_cast<int64_t>(file.size()) + 10;
        const int64_t lineBuffers = 2 * 8 * int64_t{lineBytes};
        EXPECT_LE(m.peakBytes, fileBlock + blockBytes + lineBuffers);
        EXPECT_GE(m.peakBytes, blockBytes);
        EXPECT_LE(m.largestRequest, std::max({fileBlock, blockBytes, lineBuffers / 2}));
        GlobalFree(m.block);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

// The same for a large photo-like 24-bit file, 4000 x 3000; its figures are printed.
TEST_F(LoadLimits, LargeFileFigures) {
    const uint32_t width = 4000;
    const uint32_t height = 3000;
    const uint32_t lineBytes = 3 * width;
    const Bytes file =
        MakePcxFile(LayoutHeader(8, 3, width, height, static_cast<uint16_t>(width), 5),
                    EncodeLines(PhotoLines(lineBytes, height, 0xFF), lineBytes));
    WriteFileBytes(path_, file);
    const ResourceSnapshot before = TakeResourceSnapshot();
    const Measured m = MeasureLoad(path_);
    ASSERT_NE(m.block, nullptr);
    const int64_t blockBytes = static_cast<int64_t>(GlobalSize(m.block));
    const int64_t fileBlock = static_cast<int64_t>(file.size()) + 10;
    const int64_t lineBuffers = 2 * 8 * int64_t{lineBytes};
    Report("file_bytes", static_cast<double>(file.size()));
    Report("bitmap_bytes", static_cast<double>(blockBytes));
    Report("line_buffer_bytes", static_cast<double>(lineBuffers));
    Report("peak_bytes", static_cast<double>(m.peakBytes));
    Report("peak_over_file_and_bitmap", static_cast<double>(m.peakBytes - fileBlock - blockBytes));
    Report("load_seconds", m.seconds);
    EXPECT_LE(m.peakBytes, fileBlock + blockBytes + lineBuffers);
    GlobalFree(m.block);
    EXPECT_TRUE(NothingHeldSince(before));
}

// A header that states long lines and many rows but has no image data: the loader stops
// decoding once the data is exhausted with no run pending, so the load costs a small multiple
// of filling its bitmap, not of decoding 65535 lines of 65535 bytes (4 GiB).
TEST_F(LoadLimits, StatedLinesWithoutDataCostAboutTheBitmap) {
    const struct {
        const char* name;
        uint8_t bits, planes;
    } layouts[] = {{"8 bits", 8, 1}, {"24 bits", 8, 3}, {"1 bit, 4 planes", 1, 4}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        const int32_t height = 65535;
        WriteFileBytes(path_,
                       MakePcxFile(LayoutHeader(l.bits, l.planes, 1, height, 0xFFFF, 3), {}));
        const ResourceSnapshot before = TakeResourceSnapshot();
        const double load = SecondsToLoad(path_);
        const int32_t bits = l.bits * l.planes;
        const int32_t rowBytes = BitmapRowBytes(1, bits);
        const double fill =
            SecondsToFill((bits == 24 ? 40 : 1064) + int64_t{rowBytes} * height, height, rowBytes);
        Report(std::string(l.name) + " load_seconds", load);
        Report(std::string(l.name) + " fill_seconds", fill);
        EXPECT_LT(load, 50 * fill + 0.02);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

// Data that keeps the decoder busy: runs of 63 into lines of 65535 bytes of which one pixel
// is kept, and count bytes of 0 that write nothing. Each costs time linear in the file: four
// times the data takes about four times as long, never sixteen.
TEST_F(LoadLimits, BusyDataCostsLinearTime) {
    const struct {
        const char* name;
        uint8_t bits, planes;
        Bytes pair;
        uint32_t width, height;
        uint16_t bytesPerLine;
    } cases[] = {
        {"runs into padding, 8 bits", 8, 1, {0xFF, 0x07}, 1, 65535, 0xFFFF},
        {"runs into padding, 4 planes", 1, 4, {0xFF, 0x07}, 1, 65535, 0xFFFF},
        {"count bytes of 0", 8, 1, {0xC0, 0x07}, 1, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double seconds[2] = {0, 0};
        const size_t pairs[2] = {size_t{1} << 19, size_t{1} << 21};
        for (int k = 0; k < 2; ++k) {
            Bytes data;
            data.reserve(2 * pairs[k]);
            for (size_t i = 0; i < pairs[k]; ++i)
                data.insert(data.end(), c.pair.begin(), c.pair.end());
            WriteFileBytes(path_, MakePcxFile(LayoutHeader(c.bits, c.planes, c.width, c.height,
                                                           c.bytesPerLine, 3),
                                              data));
            seconds[k] = SecondsToLoad(path_);
        }
        Report(std::string(c.name) + " seconds_1MiB", seconds[0]);
        Report(std::string(c.name) + " seconds_4MiB", seconds[1]);
        EXPECT_LT(seconds[1], 8 * seconds[0] + 0.02);
    }
}

}  // namespace
