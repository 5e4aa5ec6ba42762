// The host library: data files on the real file system, the percent dialog's refusals and
// callback targets, the per-thread status, and the bitmap helpers. What only one system has
// is in host_services_posix_test.cpp and host_services_win32_test.cpp.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_services.h"
#include "tests/support/host_test_helpers.h"
#include "tests/support/os_support.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

// ---- Data files ----

TEST(HostDataFile, ReadsInOddChunksMatchTheFile) {
    TempDir dir;
    const std::string path = dir.File("data.bin");
    // Larger than the read buffer, so buffered and direct reads both take part; the first
    // read asks for more than the buffer's first fill.
    const std::vector<uint8_t> bytes = PatternBytes(300001);
    WriteFileBytes(path, bytes);
    // The baseline is taken once the input file exists and before the open, so the comparison at
    // the end covers just what the open, the reads and the close did.
    const ResourceSnapshot before = TakeResourceSnapshot();

    const DataFile file = DataFileReadOpen(RefOf(path));
    ASSERT_NE(file, DATAFILE_NONE);
    EXPECT_EQ(HostDebugGetCounters().openDataFiles, before.host.openDataFiles + 1);
    EXPECT_EQ(HostDebugGetCounters().dataFileOpens, before.host.dataFileOpens + 1);
    EXPECT_EQ(DataFileSize(file), bytes.size());

    // One round of the list adds up to 250228 bytes, which leaves 49773 of the 300001. The second
    // round takes 9142 more with its first seven sizes, then asks for 65535 and must get the 40631
    // that are left, so the last read is a short one.
    const int32_t chunks[] = {9000, 1, 2, 1, 3, 7, 128, 65535, 1, 65536, 70001, 13, 40000};
    std::vector<uint8_t> got;
    // As large as the largest entry of chunks. A bigger chunk needs a bigger buffer here.
    std::vector<uint8_t> buffer(70001);
    for (size_t i = 0; got.size() < bytes.size(); ++i) {
        const int32_t want = chunks[i % std::size(chunks)];
        const int32_t n = __hread(file, buffer.data(), want);
        const size_t left = bytes.size() - got.size();
        // This has to be fatal: a read that kept returning 0 would leave got at the same size and
        // the loop would not end. A negative n becomes a huge size_t and also stops here, before
        // it is used as an iterator offset.
        ASSERT_EQ(static_cast<size_t>(n), std::min(static_cast<size_t>(want), left));
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(__hread(file, buffer.data(), 10), 0);  // at the end
    EXPECT_EQ(__hread(file, buffer.data(), -5), 0);
    EXPECT_EQ(__hread(file, nullptr, 5), 0);
    DataFileClose(file);
    EXPECT_TRUE(NothingHeldSince(before));
}

TEST(HostDataFile, CreateTruncatesAndWritesWholeCounts) {
    TempDir dir;
    const std::string path = dir.File("out.bin");
    // The old 1000 bytes make the size check below meaningful: it must be 0 straight after the
    // open, before a first write.
    WriteFileBytes(path, PatternBytes(1000));
    const ResourceSnapshot before = TakeResourceSnapshot();

    const DataFile file = DataFileCreateOpen(RefOf(path));
    ASSERT_NE(file, DATAFILE_NONE);
    EXPECT_EQ(DataFileSize(file), 0u);
    const std::vector<uint8_t> bytes = PatternBytes(100000);
    // The 3-byte write makes the next one start at an odd offset, and that one must report its
    // full 99997 bytes in a single call.
    EXPECT_EQ(__hwrite(file, bytes.data(), 3), 3);
    EXPECT_EQ(__hwrite(file, bytes.data() + 3, static_cast<int32_t>(bytes.size() - 3)),
              static_cast<int32_t>(bytes.size() - 3));
    // A negative count writes nothing, so the size checked next is still 100000.
    EXPECT_EQ(__hwrite(file, bytes.data(), -1), 0);
    EXPECT_EQ(DataFileSize(file), bytes.size());  // unbuffered: already in the file
    DataFileClose(file);
    EXPECT_EQ(ReadFileBytes(path), bytes);
    EXPECT_TRUE(NothingHeldSince(before));
}

TEST(HostDataFile, UnknownAndClosedHandlesAreHarmless) {
    TempDir dir;
    const std::string path = dir.File("data.bin");
    WriteFileBytes(path, PatternBytes(10));
    const ResourceSnapshot before = TakeResourceSnapshot();

    uint8_t buffer[16] = {};
    const DataFile closed = DataFileReadOpen(RefOf(path));
    ASSERT_NE(closed, DATAFILE_NONE);
    EXPECT_EQ(__hread(closed, buffer, 1), 1);  // used before its close
    DataFileClose(closed);
    // Handles are not handed out again, so the closed one stays unknown, even where the next
    // open takes over what the closed file had.
    const DataFile open = DataFileReadOpen(RefOf(path));
    ASSERT_NE(open, DATAFILE_NONE);
    EXPECT_NE(open, closed);

    // A handle that was valid once, the two special values, a number that was not given out here
    // and the lowest int32_t. Each must read, write and size as 0, and closing it must not disturb
    // the file held in open.
    for (const DataFile handle : {closed, DATAFILE_NONE, 0, 424242, INT32_MIN}) {
        EXPECT_EQ(__hread(handle, buffer, 4), 0) << handle;
        EXPECT_EQ(__hwrite(handle, buffer, 4), 0) << handle;
        EXPECT_EQ(DataFileSize(handle), 0u) << handle;
        DataFileClose(handle);
    }
    // Asks for 16 and gets the file's 10 bytes, so the position of this file is still at the start
    // after the calls on the other handles.
    EXPECT_EQ(__hread(open, buffer, 16), 10);  // the open one is untouched
    DataFileClose(open);
    EXPECT_TRUE(NothingHeldSince(before));
}

TEST(HostDataFile, DeleteRemovesFilesOnly) {
    TempDir dir;
    const std::string path = dir.File("gone.bin");
    WriteFileBytes(path, {1});
    const std::string subdir = dir.File("sub");
    // Made so that the last delete has a directory to refuse; the test checks below that it is
    // still there.
    ASSERT_TRUE(std::filesystem::create_directory(subdir));

    DataFileDelete(RefOf(path));
    EXPECT_FALSE(FileExists(path));
    DataFileDelete(RefOf(path));  // already gone
    // A zero reference stands for no name at all and must simply do nothing.
    DataFileDelete(0);
    DataFileDelete(RefOf(subdir));
    EXPECT_TRUE(FileExists(subdir));
}

// ---- Percent dialog ----

TEST(HostPercentDialog, ClosedDescriptorIsRefused) {
    const HostDebugCounters before = HostDebugGetCounters();
    EXPECT_EQ(PercentDlgOpen(0, ClosedDescriptor(), 0), 0);
    // All 32 bits of the descriptor argument are set, which is -1 when read as an int.
    EXPECT_EQ(PercentDlgOpen(0, static_cast<DialogArg>(UINT32_MAX), 0), 0);
    EXPECT_EQ(PercentProgress(0, 10, 0, 100, 0), 1);  // nothing open: still goes on
    PercentDlgClose();                                // harmless with none open
    const HostDebugCounters after = HostDebugGetCounters();
    // The counters count calls, not successes: both refused opens are in dialogOpens, and the
    // close with no dialog open is in dialogCloses.
    EXPECT_EQ(after.dialogOpens - before.dialogOpens, 2);
    EXPECT_EQ(after.dialogCloses - before.dialogCloses, 1);
    EXPECT_EQ(after.progressCalls - before.progressCalls, 1);
}

TEST(HostPercentDialog, CallbackTargetGetsTheArgumentsAndItsResultComesBack) {
    const HostDebugCounters before = HostDebugGetCounters();
    SeenCall seen;
    // The target passed to PercentProgress is the address of this record as an integer, so the
    // record and the context it points to must outlive the calls that use it.
    const ProgressRecord record{RecordCall, &seen};
    const auto target = reinterpret_cast<ProgressTarget>(&record);
    // What the callback is to return. Zero comes first because it differs from the 1 that a call
    // without a callback gives.
    seen.result = 0;
    EXPECT_EQ(PercentProgress(3, 7, -2, 250, target), 0);
    EXPECT_EQ(seen.current, 3);
    EXPECT_EQ(seen.total, 7);
    EXPECT_EQ(seen.low, -2);
    EXPECT_EQ(seen.high, 250);
    EXPECT_EQ(seen.context, &seen);
    seen.result = 9;
    // The extreme values must arrive unchanged, so nothing may be computed from them on the way,
    // and the 9 must come back as it is rather than being turned into 1.
    EXPECT_EQ(PercentProgress(INT32_MAX, INT32_MIN, 0, 100, target), 9);
    EXPECT_EQ(seen.current, INT32_MAX);
    EXPECT_EQ(seen.total, INT32_MIN);
    EXPECT_EQ(seen.calls, 2);

    // A record without a callback is no error: the call answers 1, to go on, and is still counted,
    // which makes three progress calls in all.
    const ProgressRecord silent{nullptr, nullptr};
    EXPECT_EQ(PercentProgress(0, 1, 0, 100, reinterpret_cast<ProgressTarget>(&silent)), 1);
    const HostDebugCounters after = HostDebugGetCounters();
    EXPECT_EQ(after.progressCalls - before.progressCalls, 3);
    // A callback target works without a dialog, so no open was made or counted.
    EXPECT_EQ(after.dialogOpens, before.dialogOpens);
}

// ---- Status ----

TEST(HostErrorStatus, EachThreadHasItsOwn) {
    // Set before the threads start, so the zeros they read first show that a new thread begins
    // with its own 0 and does not inherit this 6.
    SetErrorStatus(6);
    // The two promises fix the order: a sets 1, b reads and sets 2, then a reads again, with both
    // threads alive throughout. With one shared status b would first see 1 and a would last see 2.
    std::promise<void> aSet;
    std::promise<void> bSet;
    int32_t aFirst = -1, aLast = -1, bFirst = -1, bLast = -1;
    std::thread a([&] {
        aFirst = GetErrorStatus();
        SetErrorStatus(1);
        aSet.set_value();
        bSet.get_future().wait();
        aLast = GetErrorStatus();
    });
    std::thread b([&, aReady = aSet.get_future()]() mutable {
        aReady.wait();
        bFirst = GetErrorStatus();
        SetErrorStatus(2);
        bLast = GetErrorStatus();
        bSet.set_value();
    });
    // The joins come before the checks because the results are plain variables written by the
    // threads; a join makes those writes visible here.
    a.join();
    b.join();
    EXPECT_EQ(aFirst, 0);
    EXPECT_EQ(bFirst, 0);
    EXPECT_EQ(aLast, 1);
    EXPECT_EQ(bLast, 2);
    EXPECT_EQ(GetErrorStatus(), 6);
    // Puts back 0, since later tests may run on this same thread and would otherwise start with 6.
    SetErrorStatus(0);
}

// ---- Bitmap helpers ----

TEST(HostBitmapServices, ResolutionConversionsRoundAndSaturate) {
    struct Case {
        // Pixels per inch and pixels per metre, with 0.0254 metres to the inch. For example, 72 /
        // 0.0254 = 2834.65 rounds to 2835, and 2835 * 0.0254 = 72.009 rounds back to 72.
        int32_t dpi, ppm;
    };
    // Inch to metre (I2M) and back (M2I), each rounded to nearest.
    for (const Case c : {Case{72, 2835}, Case{96, 3780}, Case{300, 11811}, Case{0, 0}, Case{1, 39},
                         Case{-72, -2835}}) {
        EXPECT_EQ(CovertDotI2M(c.dpi), c.ppm) << c.dpi;
        EXPECT_EQ(CovertDotM2I(c.ppm), c.dpi) << c.ppm;
    }
    EXPECT_EQ(CovertDotM2I(2500), 64);  // 63.5: halves away from zero
    EXPECT_EQ(CovertDotM2I(-2500), -64);
    // 2147483647 * 0.0254 = 54546084.63, which rounds up. This direction makes values smaller, so
    // it needs no saturation even at the ends of the range.
    EXPECT_EQ(CovertDotM2I(INT32_MAX), 54546085);
    EXPECT_EQ(CovertDotM2I(INT32_MIN), -54546085);
    // Dividing by 0.0254 makes values about 39 times larger, so these would overflow and are held
    // at the limits of int32_t instead.
    EXPECT_EQ(CovertDotI2M(INT32_MAX), INT32_MAX);
    EXPECT_EQ(CovertDotI2M(INT32_MIN), INT32_MIN);
    EXPECT_EQ(CovertDotI2M(54546084), 2147483622);  // the last that fits
    EXPECT_EQ(CovertDotI2M(54546085), INT32_MAX);
    // Rounding to a whole number per metre is off by at most 0.5, which is 0.0127 per inch, far
    // below the half that would change the result on the way back.
    for (int32_t dpi = 1; dpi <= 2400; ++dpi) ASSERT_EQ(CovertDotM2I(CovertDotI2M(dpi)), dpi);
}

TEST(HostBitmapServices, ColourTableSizes) {
    struct Case {
        WORD bits;
        DWORD used;
        int32_t colours;
        int32_t bytes;
    };
    // With used at 0 the count is 2 to the power of bits up to 8 bits, and none above. Any other
    // used is taken as it is, even beyond that power. An entry has 4 bytes: 17 colours make 68. In
    // the last row 0x20000000 colours still fit, but four times that is one more than INT32_MAX,
    // so only the byte size saturates.
    const Case cases[] = {
        {1, 0, 2, 8},
        {4, 0, 16, 64},
        {8, 0, 256, 1024},
        {2, 0, 4, 16},
        {24, 0, 0, 0},
        {32, 0, 0, 0},
        {0, 0, 0, 0},
        {8, 17, 17, 68},
        {24, 5, 5, 20},
        {4, 0xFFFFFFFFu, INT32_MAX, INT32_MAX},
        {8, 0x20000000u, 0x20000000, INT32_MAX},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biBitCount = c.bits;
        header.biClrUsed = c.used;
        EXPECT_EQ(DibNumColors(&header), c.colours) << c.bits << " bits, " << c.used << " used";
        EXPECT_EQ(GetDibPalSize(&header), c.bytes) << c.bits << " bits, " << c.used << " used";
    }
    EXPECT_EQ(DibNumColors(nullptr), 0);
    EXPECT_EQ(GetDibPalSize(nullptr), 0);
}

// Checks the answer GetImageKind gives for a block it cannot use: every field zero, the reserved
// bytes included.
void ExpectZeroKind(const ImageKind& kind) {
    EXPECT_EQ(kind.BitCount, 0);
    EXPECT_EQ(kind.XDpi, 0);
    EXPECT_EQ(kind.YDpi, 0);
    EXPECT_EQ(kind.Width, 0);
    EXPECT_EQ(kind.Height, 0);
    EXPECT_EQ(kind.RowBytes, 0);
    EXPECT_EQ(kind.ImageSize, 0);
    EXPECT_EQ(kind.FormatCode, 0);
    EXPECT_EQ(kind.FormatFlag, 0);
    EXPECT_TRUE(std::all_of(std::begin(kind.Reserved), std::end(kind.Reserved),
                            [](uint8_t b) { return b == 0; }));
}

// Returns an unlocked block that the caller must free. GHND zeroes it, and a block too small for
// the header is returned with nothing written, so that short blocks can be made without writing
// past their end.
HGLOBAL MakeHeaderBlock(SIZE_T size, LONG width, LONG height, WORD bits) {
    HGLOBAL block = GlobalAlloc(GHND, size);
    if (block == nullptr || size < sizeof(BITMAPINFOHEADER)) return block;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = bits;
    // 2835 and 3780 per metre are the 72 and 96 dpi the test expects. They differ so that a swap
    // of the two axes would show.
    header->biXPelsPerMeter = 2835;
    header->biYPelsPerMeter = 3780;
    GlobalUnlock(block);
    return block;
}

TEST(HostBitmapServices, ImageKindOfABlock) {
    const ResourceSnapshot before = TakeResourceSnapshot();
    struct Case {
        LONG width, height;
        WORD bits;
        int32_t rowBytes, imageSize;
    };
    // Rows are rounded up to whole 4-byte units: 33 pixels of 1 bit take 8 bytes and ten rows 80,
    // while 3 pixels of 24 bits are 72 bits and take 12 bytes. The image size is that times the
    // signed height.
    const Case cases[] = {
        {33, 10, 1, 8, 80},
        {3, 5, 24, 12, 60},
        {7, -4, 4, 4, -16},           // a top-down bitmap keeps its sign
        {-5, 2, 8, 0, 0},             // -40 bits: -4 + 4, truncating towards zero
        {INT32_MAX, 3, 32, -4, -12},  // 4 * (2^31 - 1) keeps its low 32 bits
    };
    for (const Case& c : cases) {
        // The 64 bytes after the header are fewer than the 80 the first case reports, so the sizes
        // come from the header fields and not from the length of the block.
        HGLOBAL block = MakeHeaderBlock(sizeof(BITMAPINFOHEADER) + 64, c.width, c.height, c.bits);
        ASSERT_NE(block, nullptr);
        const ImageKind kind = GetImageKind(block);
        EXPECT_EQ(kind.BitCount, c.bits);
        EXPECT_EQ(kind.XDpi, 72);
        EXPECT_EQ(kind.YDpi, 96);
        EXPECT_EQ(kind.Width, c.width);
        EXPECT_EQ(kind.Height, c.height);
        EXPECT_EQ(kind.RowBytes, c.rowBytes) << c.width << " x " << c.bits;
        EXPECT_EQ(kind.ImageSize, c.imageSize) << c.width << " x " << c.bits;
        EXPECT_EQ(kind.FormatCode, 0);
        EXPECT_EQ(kind.FormatFlag, 0);
        GlobalFree(block);
    }

    ExpectZeroKind(GetImageKind(nullptr));
    // One byte less than a header, so reading the fields would run past the end of the block.
    HGLOBAL shortBlock = MakeHeaderBlock(sizeof(BITMAPINFOHEADER) - 1, 8, 8, 8);
    ASSERT_NE(shortBlock, nullptr);
    ExpectZeroKind(GetImageKind(shortBlock));
    GlobalFree(shortBlock);
    // Large enough for a header and filled in like the others, so what makes it unusable is that
    // it is freed before the call.
    HGLOBAL freed = MakeHeaderBlock(sizeof(BITMAPINFOHEADER), 8, 8, 8);
    ASSERT_NE(freed, nullptr);
    GlobalFree(freed);
    ExpectZeroKind(GetImageKind(freed));
    EXPECT_TRUE(NothingHeldSince(before));
}

}  // namespace
