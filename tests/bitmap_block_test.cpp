// Bitmap blocks: layout of a created block, size checks, failure paths, and row addressing.
#include "bitmap/bitmap_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "common/checked_size.h"
#include "host/host_services.h"
#include "tests/support/os_support.h"
#include "tests/support/resource_check.h"

namespace {

struct ColourTables {
    std::array<uint8_t, 256> red, green, blue;
};

// The three channels differ from one another at every index, so a swapped pair shows up whichever
// entry is compared. Entry 0 is red 0, green 255, blue 3; entry 1 is 1, 254, 10. Blue wraps modulo
// 256.
ColourTables DistinctColours() {
    ColourTables t{};
    for (int i = 0; i < 256; ++i) {
        t.red[i] = static_cast<uint8_t>(i);
        t.green[i] = static_cast<uint8_t>(255 - i);
        t.blue[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return t;
}

// Copies the header out, so the fields can be read without treating the byte buffer as a struct in
// place.
BITMAPINFOHEADER HeaderOf(const uint8_t* block) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    return header;
}

struct BlockCase {
    int32_t width, height, bits;
    // Up to 8 bits this is 40 + 256 x 4 + rows, whatever the depth: 2x2 at 1 bit gives 1064 + 8 =
    // 1072. At 24 bits there is no table, so 3x2 gives 40 + 2 x 12 = 64.
    int64_t totalBytes;   // the block's size
    // The rows follow the entries the depth really uses, not the 256 there is room for: 40 + 4 x 2
    // = 48 at 1 bit, 40 + 4 x 16 = 104 at 4 bits.
    int32_t pixelOffset;  // where the rows start
    int32_t rowBytes;
};

// The block sizes and row offsets, worked out by hand from the layout.
const BlockCase kBlockCases[] = {
    {2, 2, 1, 1064 + 2 * 4, 48, 4},   {33, 1, 1, 1064 + 8, 48, 8},
    {3, 2, 4, 1064 + 2 * 4, 104, 4},  {9, 3, 4, 1064 + 3 * 8, 104, 8},
    {5, 3, 8, 1064 + 3 * 8, 1064, 8}, {4, 1, 8, 1064 + 4, 1064, 4},
    {3, 2, 24, 64, 40, 12},           {1, 5, 24, 40 + 5 * 4, 40, 4},
};

// Checks one created block per case from the outside in: predicted size, requested size, header,
// table, then rows and spare bytes.
TEST(BitmapBlock, CreatedBlockLayout) {
    const ColourTables colours = DistinctColours();
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.bits);
        EXPECT_EQ(BitmapBlockBytes(c.width, c.height, c.bits), c.totalBytes);

        const ResourceSnapshot before = TakeResourceSnapshot();
        // The peak is reset just before the call, so the largest request read below belongs to
        // this block alone.
        GlobalDebugResetPeak();
        HGLOBAL handle = CreateBitmapBlock(c.width, c.height, c.bits, colours.red.data(),
                                           colours.green.data(), colours.blue.data(), 72, 300);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(GlobalDebugGetCounters().largestRequest, c.totalBytes);
        EXPECT_EQ(static_cast<int64_t>(GlobalSize(handle)), c.totalBytes);
        // Returned unlocked: the only new thing held is the block itself.
        EXPECT_TRUE(NothingHeldSince(before, 1));

        uint8_t* block = static_cast<uint8_t*>(GlobalLock(handle));
        ASSERT_NE(block, nullptr);
        const BITMAPINFOHEADER h = HeaderOf(block);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(h.biSizeImage, static_cast<DWORD>(c.rowBytes * c.height));
        EXPECT_EQ(h.biXPelsPerMeter, CovertDotI2M(72));
        EXPECT_EQ(h.biYPelsPerMeter, CovertDotI2M(300));
        // Guards the two checks above: 72 and 300 must convert to different values, or exchanged
        // axes would go unnoticed.
        EXPECT_NE(h.biXPelsPerMeter, h.biYPelsPerMeter);
        EXPECT_EQ(h.biClrUsed, 0u);
        EXPECT_EQ(h.biClrImportant, 0u);
        EXPECT_EQ(BitmapRowBytes(c.width, c.bits), c.rowBytes);

        // Gives 2, 16 or 256 entries; 24 bits has no table, so the loop below does not run.
        const int32_t entries = c.bits == 24 ? 0 : 1 << c.bits;
        for (int32_t i = 0; i < entries; ++i) {
            const uint8_t* e = block + 40 + 4 * i;
            // Entries are stored blue, green, red, zero, while the creator takes its tables in
            // red, green, blue order.
            ASSERT_EQ(e[0], colours.blue[i]) << "entry " << i;
            ASSERT_EQ(e[1], colours.green[i]) << "entry " << i;
            ASSERT_EQ(e[2], colours.red[i]) << "entry " << i;
            ASSERT_EQ(e[3], 0) << "entry " << i;
        }
        uint8_t* base = CreatedBlockPixelBase(block, c.bits);
        EXPECT_EQ(base - block, c.pixelOffset);
        // Rows, and for 1 and 4 bits the spare (256 - 2^bits) x 4 bytes after them: all zero.
        const int64_t rowsEnd = c.pixelOffset + int64_t{c.rowBytes} * c.height;
        // At 1 bit 254 x 4 = 1016 bytes are left over, at 4 bits 240 x 4 = 960, and none at 8 or
        // 24.
        EXPECT_EQ(c.totalBytes - rowsEnd, c.bits < 8 ? (256 - entries) * 4 : 0);
        for (int64_t i = c.pixelOffset; i < c.totalBytes; ++i) {
            ASSERT_EQ(block[i], 0) << "byte " << i;
        }
        // A created block read back as a given one finds the same rows.
        EXPECT_EQ(GivenBlockPixelBase(block), base);

        GlobalUnlock(handle);
        GlobalFree(handle);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

// Null tables are passed on purpose: reading any of them at 24 bits would crash the test.
TEST(BitmapBlock, ColourTablesNotReadAt24Bits) {
    const ResourceSnapshot before = TakeResourceSnapshot();
    HGLOBAL handle = CreateBitmapBlock(2, 2, 24, nullptr, nullptr, nullptr, 96, 96);
    ASSERT_NE(handle, nullptr);
    GlobalFree(handle);
    EXPECT_TRUE(NothingHeldSince(before));
}

// A refused size is reported as -1. The limit case has 4-byte rows: 536870901 x 4 + 40 =
// 2147483644. One more row makes 2147483648, which a signed 32-bit number cannot hold.
TEST(BitmapBlock, SizesInSixtyFourBits) {
    struct SizeCase {
        int32_t width, height, bits;
        int64_t expected;
    };
    const SizeCase cases[] = {
        {0, 1, 8, -1},
        {1, 0, 8, -1},
        {-1, 1, 8, -1},
        {1, -5, 24, -1},
        {4, 4, 0, -1},
        {4, 4, 2, -1},
        {4, 4, 16, -1},
        {4, 4, 32, -1},
        // Largest block allowed, and one row more.
        {1, 536870901, 24, INT64_C(2147483644)},
        {1, 536870902, 24, -1},
        // Width times bits beyond 32 bits still sized correctly.
        {1 << 30, 1, 8, (INT64_C(1) << 30) + 1064},
        {INT32_MAX, 1, 1, INT64_C(268435456) + 1064},
        {INT32_MAX, 1, 24, -1},
        {65535, 65535, 24, -1},
        {INT32_MAX, INT32_MAX, 24, -1},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(BitmapBlockBytes(c.width, c.height, c.bits), c.expected)
            << c.width << "x" << c.height << " at " << c.bits;
    }
}

// A refusal must come from the size check and not from a failed request, so the allocator's
// counters are compared as well as the null result.
TEST(BitmapBlock, RefusesBeforeAllocating) {
    const ColourTables colours = DistinctColours();
    struct Refused {
        int32_t width, height, bits;
    };
    const Refused cases[] = {{65535, 65535, 24}, {1, 536870902, 24}, {INT32_MAX, 2, 8},
                             {0, 4, 8},          {4, -1, 8},         {4, 4, 16}};
    for (const Refused& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.bits);
        const ResourceSnapshot before = TakeResourceSnapshot();
        GlobalDebugResetPeak();
        EXPECT_EQ(CreateBitmapBlock(c.width, c.height, c.bits, colours.red.data(),
                                    colours.green.data(), colours.blue.data(), 72, 72),
                  nullptr);
        const GlobalDebugCounters after = GlobalDebugGetCounters();
        // Still zero after the reset, so not even an oversized request reached the allocator.
        EXPECT_EQ(after.largestRequest, 0);
        EXPECT_EQ(after.allocations, before.memory.allocations);
        EXPECT_EQ(after.failedAllocations, before.memory.failedAllocations);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

// Fails the first allocation, then the second, and so on, until a call succeeds because it never
// got as far as the armed one. Each failed call must leave nothing held.
TEST(BitmapBlock, EveryAllocationFailureLeavesNothing) {
    const ColourTables colours = DistinctColours();
    for (int32_t bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(testing::Message() << "bits " << bits);
        int64_t failures = 0;
        for (int64_t nth = 1;; ++nth) {
            const ResourceSnapshot before = TakeResourceSnapshot();
            GlobalDebugFailAllocation(nth);
            HGLOBAL handle = CreateBitmapBlock(7, 3, bits, colours.red.data(), colours.green.data(),
                                               colours.blue.data(), 72, 72);
            // Zero means the armed failure was used up during the call.
            const bool fired = GlobalDebugPendingFailure() == 0;
            // Disarms a failure that did not fire; otherwise it would hit some later allocation.
            GlobalDebugFailAllocation(0);
            if (handle != nullptr) {
                EXPECT_FALSE(fired) << "succeeded through a failed allocation " << nth;
                EXPECT_TRUE(NothingHeldSince(before, 1));
                GlobalFree(handle);
                EXPECT_TRUE(NothingHeldSince(before));
                break;
            }
            ++failures;
            EXPECT_TRUE(fired);
            EXPECT_EQ(GlobalDebugGetCounters().failedAllocations,
                      before.memory.failedAllocations + 1);
            EXPECT_TRUE(NothingHeldSince(before));
            // Stops the otherwise endless loop if creation keeps failing.
            ASSERT_LT(nth, 10);
        }
        // Creation makes exactly one allocation: pass 1 fails it, and pass 2 waits for a second
        // that never comes and succeeds.
        EXPECT_EQ(failures, 1);
    }
}

// The base is 40 plus four bytes per entry, where a zero count means 2^bits: 3 colours at 8 bits
// give 52, none given 1064. At 24 bits the count is ignored, so 16 still gives 40.
TEST(BitmapBlock, GivenBlockPixelBaseFollowsColourTable) {
    struct GivenCase {
        uint32_t size;  // biSize, never looked at
        uint16_t bits;
        uint32_t coloursUsed;
        ptrdiff_t expected;
    };
    const GivenCase cases[] = {
        {40, 1, 0, 40 + 8},  {40, 4, 0, 40 + 64},  {40, 8, 0, 40 + 1024},
        {40, 8, 3, 40 + 12}, {108, 8, 3, 40 + 12}, {124, 4, 0, 40 + 64},
        {40, 24, 0, 40},     {40, 24, 16, 40},     {108, 24, 0, 40},
    };
    for (const GivenCase& c : cases) {
        alignas(4) uint8_t block[2048] = {};
        BITMAPINFOHEADER header{};
        header.biSize = c.size;
        header.biWidth = 4;
        header.biHeight = 4;
        header.biPlanes = 1;
        header.biBitCount = c.bits;
        header.biClrUsed = c.coloursUsed;
        std::memcpy(block, &header, sizeof header);
        EXPECT_EQ(GivenBlockPixelBase(block) - block, c.expected)
            << "biSize " << c.size << " bits " << c.bits << " used " << c.coloursUsed;
    }
}

// Row 0 is the top of the picture and lies last in memory: with 3 rows of 12 bytes it starts at (3
// - 1 - 0) x 12 = 24. A single row is its own base.
TEST(BitmapBlock, ImageRowsCountFromTheBottom) {
    alignas(4) uint8_t pixels[36] = {};
    EXPECT_EQ(BitmapImageRow(pixels, 3, 12, 0), pixels + 24);
    EXPECT_EQ(BitmapImageRow(pixels, 3, 12, 1), pixels + 12);
    EXPECT_EQ(BitmapImageRow(pixels, 3, 12, 2), pixels);
    EXPECT_EQ(BitmapImageRow(pixels, 1, 36, 0), pixels);
}

TEST(BitmapBlock, ImageRowOffsetBeyondThirtyTwoBits) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
    // Addresses inside a reserved, never touched range: row 0 of 70000 rows of 40000 bytes
    // lies 2799960000 bytes up, past what a 32-bit product holds.
    const size_t length = size_t{70000} * 40000;
    // Only addresses are computed from this range. The rows must never be read or written, since
    // the range is reserved and not backed by memory.
    void* range = ReserveAddressRange(length);
    ASSERT_NE(range, nullptr);
    uint8_t* base = static_cast<uint8_t*>(range);
    // In signed 32 bits the product would wrap to -1495007296 and point below the base.
    EXPECT_EQ(BitmapImageRow(base, 70000, 40000, 0), base + size_t{69999} * 40000);
    EXPECT_EQ(BitmapImageRow(base, 70000, 40000, 69999), base);
    EXPECT_EQ(BitmapImageRow(base, 70000, 40000, 1), base + size_t{69998} * 40000);
    ReleaseAddressRange(range, length);
}

}  // namespace
