// The image-file library's BMP files: every accepted depth read and written back byte for
// byte, every malformed file refused before anything is held, module blocks written without
// their spare bytes, and a sink that fails.
#include "imagefile/bmp_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/bitmap_block.h"
#include "imagefile/image_block.h"
#include "tests/support/resource_check.h"

namespace {

// Stores the low 16 bits, low byte first, and drops the rest. The vector must already reach past
// at + 1, as nothing here grows it.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Put16 cuts the value down to its low half, so no mask is needed: 0x01020304 ends up as 04 03
    // 02 01.
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is made unsigned before its shift, because a value of 128 or more would not fit
    // a signed int after moving up 24 bits.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Bytes of one row: whole 32-bit words.
uint32_t RowBytesOf(uint32_t width, uint32_t bits) {
    // Adding 31 rounds up to the next word: 33 pixels at 1 bit give 64 / 32 x 4 = 8 bytes, and 7
    // pixels at 24 bits give 199 / 32 = 6 words, 24 bytes.
    return (width * bits + 31) / 32 * 4;
}

// What MakeBmp writes. The header's colour count and the number of entries really written are
// separate fields, so a test can make a file with an optional table or a gap.
struct BmpFields {
    int32_t width = 4;
    int32_t height = 2;
    uint16_t bits = 8;
    uint32_t clrUsed = 0;
    uint32_t tableEntries = 0;  // entries written after the header
    uint32_t gap = 0;           // bytes between the table and the rows
};

// Colour-table entries a reader expects for a file: biClrUsed, or 2^bits, up to 8 bits.
uint32_t EntriesOf(uint16_t bits, uint32_t clrUsed) {
    // A count of zero stands for the full table, so 4 bits with 0 gives 16 and 8 bits with 3 gives
    // 3. Above 8 bits the answer is 0 even when a count is given.
    return bits > 8 ? 0 : clrUsed != 0 ? clrUsed : 1u << bits;
}

// Fills in a consistent description: the entries written match what a reader expects. Tests that
// want something else change the result afterwards.
BmpFields Fields(int32_t width, int32_t height, uint16_t bits, uint32_t clrUsed = 0) {
    BmpFields s;
    s.width = width;
    s.height = height;
    s.bits = bits;
    s.clrUsed = clrUsed;
    s.tableEntries = EntriesOf(bits, clrUsed);
    return s;
}

// A BMP file, as a standard writer makes it: file header, 40-byte header, table, rows.
std::vector<uint8_t> MakeBmp(const BmpFields& s) {
    const uint32_t rows = RowBytesOf(s.width, s.bits) * s.height;
    // The rows start after the 14-byte file header, the 40-byte info header, the table and the
    // gap: 54 + 4 x 256 = 1078 for a full 8-bit table.
    const uint32_t offBits = 54 + 4 * s.tableEntries + s.gap;
    std::vector<uint8_t> b(offBits + rows, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 10, offBits);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(s.width));
    Put32(b, 22, static_cast<uint32_t>(s.height));
    Put16(b, 26, 1);
    Put16(b, 28, s.bits);
    Put32(b, 34, rows);
    // The two resolutions differ, so exchanging them would break the byte comparisons.
    Put32(b, 38, 2835);
    Put32(b, 42, 3780);
    Put32(b, 46, s.clrUsed);
    // Each channel steps by its own amount, so entries and channels can be told apart. The fourth
    // byte keeps the zero the vector was filled with.
    for (uint32_t i = 0; i < s.tableEntries; ++i) {
        b[54 + 4 * i] = static_cast<uint8_t>(i * 3);
        b[55 + 4 * i] = static_cast<uint8_t>(i * 5 + 1);
        b[56 + 4 * i] = static_cast<uint8_t>(i * 7 + 2);
    }
    // A recognisable filler: a reader that took the rows from right behind the table would pick up
    // these bytes.
    for (uint32_t i = 0; i < s.gap; ++i) b[54 + 4 * s.tableEntries + i] = 0xAB;
    // The pattern also covers the padding at the end of each row, so a round trip must preserve
    // padding as well as pixels.
    for (uint32_t i = 0; i < rows; ++i) b[offBits + i] = static_cast<uint8_t>(i * 37 + 11);
    return b;
}

std::vector<uint8_t> BlockBytes(HGLOBAL block) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
    // Takes the whole allocation, not just the part the header describes, so surplus bytes would
    // show in a comparison.
    std::vector<uint8_t> bytes(p, p + GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
}

// The bytes the writer gives for a block.
std::vector<uint8_t> Written(HGLOBAL block, ImageError* error) {
    std::vector<uint8_t> bytes;
    // A failed write is recorded but does not stop the test, and whatever bytes were produced are
    // still returned. The error pointer must be valid, as the message reads through it.
    EXPECT_TRUE(WriteBmp(VectorSink(&bytes), block, error)) << ImageErrorText(*error);
    return bytes;
}

class BmpFileTest : public testing::Test {};

// Runs 36 combinations of depth, width and height plus three colour-count cases through the reader
// and back through the writer.
TEST_F(BmpFileTest, EveryDepthReadsIntoAnExactBlockAndWritesBackTheSameBytes) {
    std::vector<BmpFields> fieldSets;
    for (uint16_t bits :
         {uint16_t{1}, uint16_t{4}, uint16_t{8}, uint16_t{16}, uint16_t{24}, uint16_t{32}}) {
        // The widths cover a single pixel, a partly filled word, and 33 pixels, which need a
        // second word even at 1 bit.
        for (int32_t width : {1, 7, 33}) {
            for (int32_t height : {1, 3}) fieldSets.push_back(Fields(width, height, bits));
        }
    }
    fieldSets.push_back(Fields(5, 2, 8, 3));   // a short colour table
    fieldSets.push_back(Fields(9, 2, 4, 16));  // biClrUsed given as the full count
    fieldSets.push_back(Fields(3, 1, 1, 1));
    for (const BmpFields& s : fieldSets) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " at " << s.bits
                                        << " bits, biClrUsed " << s.clrUsed);
        const std::vector<uint8_t> file = MakeBmp(s);
        const ResourceSnapshot before = TakeResourceSnapshot();
        HGLOBAL block = nullptr;
        // Starts as an error, so the check for kNone below proves that success sets it.
        ImageError error = ImageError::kNoMemory;
        ASSERT_TRUE(ReadBmpBytes(file.data(), file.size(), &block, &error));
        EXPECT_EQ(error, ImageError::kNone);
        EXPECT_TRUE(NothingHeldSince(before, 1));

        // Header, table and rows, and nothing more.
        const std::vector<uint8_t> expected(file.begin() + 14, file.end());
        // The expected bytes skip the 14-byte file header, which has no place in a block.
        // Comparing whole vectors checks the block's size too.
        EXPECT_EQ(BlockBytes(block), expected);
        EXPECT_EQ(Written(block, &error), file);
        GlobalFree(block);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

// Covers files whose rows do not start where the info header alone would put them. The reader must
// follow the offset, and the writer must then give a compact file.
TEST_F(BmpFileTest, RowsAreFoundThroughTheOffsetAndTablesAbove8BitsAreDropped) {
    struct Case {
        BmpFields fields;
        uint32_t blockEntries;  // entries the block keeps
    };
    BmpFields gapped = Fields(3, 2, 8);
    gapped.gap = 10;
    BmpFields hinted = Fields(3, 2, 24, 2);  // an optional table of 2 entries above 8 bits
    // Set by hand, because Fields gives no entries above 8 bits. With the gap the rows start at 54
    // + 8 + 2 = 64.
    hinted.tableEntries = 2;
    hinted.gap = 2;
    const Case cases[] = {{gapped, 256}, {hinted, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fields.bits << " bits");
        const std::vector<uint8_t> file = MakeBmp(c.fields);
        const uint32_t rows = RowBytesOf(c.fields.width, c.fields.bits) * c.fields.height;
        const ResourceSnapshot before = TakeResourceSnapshot();
        HGLOBAL block = nullptr;
        ImageError error{};
        ASSERT_TRUE(ReadBmpBytes(file.data(), file.size(), &block, &error));
        const std::vector<uint8_t> bytes = BlockBytes(block);
        ASSERT_EQ(bytes.size(), 40 + 4 * c.blockEntries + rows);
        // Once the optional table is dropped its count must go too, so the 2 in the 24-bit file
        // becomes 0. A count left behind would describe entries the block lacks.
        EXPECT_EQ(Get32(bytes, 32), c.fields.bits > 8 ? 0u : c.fields.clrUsed);  // biClrUsed
        // Compares from the end, since the gap and the table shift the rows' start but not their
        // end.
        EXPECT_TRUE(std::equal(bytes.end() - rows, bytes.end(), file.end() - rows));

        // Written back without the gap or the optional table.
        const std::vector<uint8_t> written = Written(block, &error);
        EXPECT_EQ(written.size(), 54 + 4 * c.blockEntries + rows);
        // The offset is worked out afresh: 1078 instead of the file's 1088 for the 8-bit case, and
        // 54 instead of 64 for the 24-bit one.
        EXPECT_EQ(Get32(written, 10), 54 + 4 * c.blockEntries);
        EXPECT_TRUE(std::equal(written.end() - rows, written.end(), file.end() - rows));
        GlobalFree(block);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

struct MalformedCase {
    const char* name;
    // Changes a valid file in place; it may overwrite fields or resize the vector.
    std::function<void(std::vector<uint8_t>&)> damage;
    ImageError expected;
};

// Every case damages a fresh copy of the same valid file, 4x2 at 8 bits: 54 + 1024 + 8 = 1086
// bytes. The exact error is compared, so the reader's order of checks matters where a file breaks
// several rules.
TEST_F(BmpFileTest, MalformedFilesAreRefusedWithNothingHeld) {
    using Bytes = std::vector<uint8_t>;
    // Some cases fix that order. A file cut to 154 bytes also has its offset, 1078, past the end,
    // yet the table is reported. Oversized dimensions are reported as too large, not as missing
    // rows. An offset equal to the file size passes the offset check and fails for its rows, and a
    // height of 3 needs 12 bytes where 8 remain.
    const MalformedCase cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, ImageError::kEmpty},
        {"one byte", [](Bytes& b) { b.resize(1); }, ImageError::kBmpTruncatedHeader},
        {"zip magic", [](Bytes& b) { b[0] = 'P', b[1] = 'K'; }, ImageError::kBmpNotBmp},
        {"half magic", [](Bytes& b) { b[1] = 'A'; }, ImageError::kBmpNotBmp},
        {"cut in the info header", [](Bytes& b) { b.resize(30); }, ImageError::kBmpTruncatedHeader},
        {"cut before biSize", [](Bytes& b) { b.resize(16); }, ImageError::kBmpTruncatedHeader},
        {"one byte short of the headers", [](Bytes& b) { b.resize(53); },
         ImageError::kBmpTruncatedHeader},
        {"core header (12)", [](Bytes& b) { Put32(b, 14, 12); }, ImageError::kBmpHeaderSize},
        {"V4 header (108)", [](Bytes& b) { Put32(b, 14, 108); }, ImageError::kBmpHeaderSize},
        {"V5 header (124)", [](Bytes& b) { Put32(b, 14, 124); }, ImageError::kBmpHeaderSize},
        {"planes 0", [](Bytes& b) { Put16(b, 26, 0); }, ImageError::kBmpPlanes},
        {"planes 3", [](Bytes& b) { Put16(b, 26, 3); }, ImageError::kBmpPlanes},
        {"2 bits", [](Bytes& b) { Put16(b, 28, 2); }, ImageError::kBmpBitCount},
        {"0 bits", [](Bytes& b) { Put16(b, 28, 0); }, ImageError::kBmpBitCount},
        {"RLE8", [](Bytes& b) { Put32(b, 30, 1); }, ImageError::kBmpCompressed},
        {"bit fields", [](Bytes& b) { Put32(b, 30, 3); }, ImageError::kBmpCompressed},
        {"zero width", [](Bytes& b) { Put32(b, 18, 0); }, ImageError::kBmpBadWidth},
        {"negative width", [](Bytes& b) { Put32(b, 18, static_cast<uint32_t>(-4)); },
         ImageError::kBmpBadWidth},
        {"top-down", [](Bytes& b) { Put32(b, 22, static_cast<uint32_t>(-2)); },
         ImageError::kBmpTopDown},
        {"zero height", [](Bytes& b) { Put32(b, 22, 0); }, ImageError::kBmpBadHeight},
        {"257 colours at 8 bits", [](Bytes& b) { Put32(b, 46, 257); },
         ImageError::kBmpTooManyColours},
        {"3 colours at 1 bit", [](Bytes& b) { Put16(b, 28, 1), Put32(b, 46, 3); },
         ImageError::kBmpTooManyColours},
        {"widest 8-bit rows", [](Bytes& b) { Put32(b, 18, 0x7FFFFFFF); }, ImageError::kTooLarge},
        {"row bits past 2^31", [](Bytes& b) { Put16(b, 28, 32), Put32(b, 18, 1u << 26); },
         ImageError::kTooLarge},
        {"65536 x 65536", [](Bytes& b) { Put32(b, 18, 65536), Put32(b, 22, 65536); },
         ImageError::kTooLarge},
        {"widest 24-bit", [](Bytes& b) { Put16(b, 28, 24), Put32(b, 18, 0x7FFFFFFF); },
         ImageError::kTooLarge},
        {"cut in the colour table", [](Bytes& b) { b.resize(54 + 100); },
         ImageError::kBmpTruncatedColourTable},
        {"offset into the colour table", [](Bytes& b) { Put32(b, 10, 54); },
         ImageError::kBmpOffsetInHeader},
        {"offset 0", [](Bytes& b) { Put32(b, 10, 0); }, ImageError::kBmpOffsetInHeader},
        {"offset past the end", [](Bytes& b) { Put32(b, 10, static_cast<uint32_t>(b.size() + 1)); },
         ImageError::kBmpOffsetPastEnd},
        {"offset 2^32 - 1", [](Bytes& b) { Put32(b, 10, 0xFFFFFFFF); },
         ImageError::kBmpOffsetPastEnd},
        {"offset at the end", [](Bytes& b) { Put32(b, 10, static_cast<uint32_t>(b.size())); },
         ImageError::kBmpRowsPastEnd},
        {"last row one byte short", [](Bytes& b) { b.pop_back(); }, ImageError::kBmpRowsPastEnd},
        {"more rows than the file holds", [](Bytes& b) { Put32(b, 22, 3); },
         ImageError::kBmpRowsPastEnd},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = MakeBmp(Fields(4, 2, 8));
        c.damage(file);
        const ResourceSnapshot before = TakeResourceSnapshot();
        // A made-up non-null handle, so the null check below proves that a refusal clears the
        // output. It must never be used as a block.
        HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
        ImageError error = ImageError::kNone;
        EXPECT_FALSE(ReadBmpBytes(file.data(), file.size(), &block, &error));
        EXPECT_EQ(error, c.expected) << ImageErrorText(error);
        EXPECT_EQ(block, nullptr);
        EXPECT_TRUE(NothingHeldSince(before));
        // Refused before anything was allocated.
        EXPECT_EQ(GlobalDebugGetCounters().allocations, before.memory.allocations);
    }
}

TEST_F(BmpFileTest, AllocationFailureHoldsNothing) {
    const std::vector<uint8_t> file = MakeBmp(Fields(4, 2, 8));
    const ResourceSnapshot before = TakeResourceSnapshot();
    // Arms the very next allocation, which is why the file is built before this line.
    GlobalDebugFailAllocation(1);
    HGLOBAL block = nullptr;
    ImageError error = ImageError::kNone;
    EXPECT_FALSE(ReadBmpBytes(file.data(), file.size(), &block, &error));
    // Confirms that the failure was used by the read, so the error below comes from it.
    EXPECT_EQ(GlobalDebugPendingFailure(), 0);
    GlobalDebugFailAllocation(0);
    EXPECT_EQ(error, ImageError::kNoMemory);
    EXPECT_TRUE(NothingHeldSince(before));
}

// Blocks from CreateBitmapBlock reserve room for 256 colours even at 1 and 4 bits. The writer must
// stop after the last row instead of trusting the allocation's size.
TEST_F(BmpFileTest, ModuleBlocksAreWrittenWithoutTheirSpareBytes) {
    std::array<uint8_t, 256> red{}, green{}, blue{};
    for (int i = 0; i < 256; ++i) {
        red[i] = static_cast<uint8_t>(i), green[i] = static_cast<uint8_t>(255 - i);
        blue[i] = static_cast<uint8_t>(i * 3);
    }
    for (int32_t bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const int32_t width = 7, height = 3;
        const uint32_t rows = RowBytesOf(width, bits) * height;
        // Four bytes for each of 2^bits entries: 8, 64 or 1024.
        const uint32_t table = bits == 24 ? 0 : 4u << bits;
        const ResourceSnapshot before = TakeResourceSnapshot();
        HGLOBAL block =
            CreateBitmapBlock(width, height, bits, red.data(), green.data(), blue.data(), 72, 72);
        ASSERT_NE(block, nullptr);
        auto* p = static_cast<uint8_t*>(GlobalLock(block));
        const size_t size = GlobalSize(block);
        ASSERT_GE(size, 40 + table + rows);
        // There are at most 3 x 24 = 72 row bytes, so these values run from 1 to 72 and none can
        // be mistaken for untouched zero memory.
        for (uint32_t i = 0; i < rows; ++i) p[40 + table + i] = static_cast<uint8_t>(i + 1);
        // Marks what follows the rows, so spare bytes copied into the file would be easy to
        // recognise. The loop does nothing when the block ends with its rows.
        for (size_t i = 40 + table + rows; i < size; ++i) p[i] = 0xEE;  // the spare bytes
        // Keeps the expected header, table and rows while the block is still locked; p must not be
        // used after the unlock.
        const std::vector<uint8_t> block40(p, p + 40 + table + rows);
        GlobalUnlock(block);

        ImageError error{};
        const std::vector<uint8_t> file = Written(block, &error);
        // At 1 bit this is 54 + 8 + 3 x 4 = 74 bytes, although the block itself has room for a
        // full table.
        ASSERT_EQ(file.size(), 54 + table + rows);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(Get32(file, 2), file.size());  // bfSize
        EXPECT_EQ(Get32(file, 10), 54 + table);  // bfOffBits: the first row
        EXPECT_TRUE(std::equal(file.begin() + 14, file.end(), block40.begin()));
        GlobalFree(block);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

// The writer has to check a block against its own header before sending anything. Each case breaks
// one thing in a 4x2 8-bit block, and all of them give the same error.
TEST_F(BmpFileTest, BlocksThatAreNotWholeBitmapsAreNotWritten) {
    using Header = BITMAPINFOHEADER;
    // The last case reaches the limit exactly: 0x10000000 pixels x 8 bits = 2^31 bits in a row.
    const struct {
        const char* name;
        std::function<void(Header&)> damage;
        int64_t shrink;  // bytes the block is short of header, table and rows
    } cases[] = {
        {"rows cut short", [](Header&) {}, 1},
        {"core header", [](Header& h) { h.biSize = 12; }, 0},
        {"zero width", [](Header& h) { h.biWidth = 0; }, 0},
        {"compressed", [](Header& h) { h.biCompression = 1; }, 0},
        {"300 colours", [](Header& h) { h.biClrUsed = 300; }, 0},
        {"2 bits", [](Header& h) { h.biBitCount = 2; }, 0},
        {"width past 2^31 bits", [](Header& h) { h.biWidth = 0x10000000; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Header h{};
        h.biSize = 40, h.biWidth = 4, h.biHeight = 2, h.biPlanes = 1, h.biBitCount = 8;
        c.damage(h);
        const ResourceSnapshot before = TakeResourceSnapshot();
        // Sized for header, full table and two 4-byte rows, 1072 bytes, less the case's shortfall.
        // Zero-filling supplies the table and rows, so only the header has to be written.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                                    static_cast<SIZE_T>(40 + 1024 + 8 - c.shrink));
        std::memcpy(GlobalLock(block), &h, sizeof h);
        GlobalUnlock(block);
        ImageError error = ImageError::kNone;
        std::vector<uint8_t> bytes;
        EXPECT_FALSE(WriteBmp(VectorSink(&bytes), block, &error));
        EXPECT_EQ(error, ImageError::kBmpBadBlock);
        // Nothing may reach the sink, not even a file header, when the block is refused.
        EXPECT_TRUE(bytes.empty());
        GlobalFree(block);
        EXPECT_TRUE(NothingHeldSince(before));
    }
    ImageError error = ImageError::kNone;
    std::vector<uint8_t> bytes;
    // A null handle is refused with the same error as a damaged block.
    EXPECT_FALSE(WriteBmp(VectorSink(&bytes), nullptr, &error));
    EXPECT_EQ(error, ImageError::kBmpBadBlock);
}

// Builds the same picture twice with opposite row orders in memory, then expects identical files
// from both.
TEST_F(BmpFileTest, ATopDownBlockIsWrittenAsItsBottomUpTwin) {
    for (int32_t bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const std::vector<uint8_t> file = MakeBmp(Fields(9, 5, static_cast<uint16_t>(bits)));
        HGLOBAL block = nullptr;
        ImageError error{};
        ASSERT_TRUE(ReadBmpBytes(file.data(), file.size(), &block, &error));
        ImageBlockView bottomUp{};
        ASSERT_TRUE(OpenImageBlock(block, &bottomUp));
        ImageBlockView topDown{};
        ASSERT_EQ(CreateImageBlock(9, 5, bits, &topDown, true), ImageError::kNone);
        // The resolution goes into the file, so without this copy the two headers would differ.
        SetImageResolution(&topDown, bottomUp.info.biXPelsPerMeter, bottomUp.info.biYPelsPerMeter);
        // At 24 bits there are no entries, and the copy moves zero bytes.
        std::memcpy(topDown.table, bottomUp.table, 4 * static_cast<size_t>(topDown.entries));
        for (int64_t y = 0; y < 5; ++y) {
            // Both addresses count from the top of the picture, so each row lands in its mirrored
            // place. One copy of the whole pixel area would turn the picture upside down.
            std::memcpy(RowFromTop(topDown, y), RowFromTop(bottomUp, y), topDown.rowBytes);
        }
        // Taken out before the view is closed, because the handle is still needed for writing and
        // freeing. Closing with false leaves the block allocated.
        const HGLOBAL twin = topDown.handle;
        CloseImageBlock(&topDown, false);
        CloseImageBlock(&bottomUp, false);
        EXPECT_EQ(Written(twin, &error), Written(block, &error));
        GlobalFree(twin);
        GlobalFree(block);
    }
}

// A sink that takes a number of bytes, then fails with ENOSPC.
struct LimitedSink {
    size_t room;
    size_t taken = 0;
    // Static, so it can serve as a plain callback; the object comes back through the context
    // pointer. Zero means success and any other result is an errno value.
    static int Write(void* context, const uint8_t*, size_t count) {
        auto* self = static_cast<LimitedSink*>(context);
        // The bytes taken never exceed the room, so the subtraction cannot wrap. A chunk that does
        // not fit is refused whole and leaves the count unchanged.
        if (count > self->room - self->taken) return ENOSPC;
        self->taken += count;
        return 0;
    }
};

TEST_F(BmpFileTest, AFailingSinkIsAWriteFailureWithItsError) {
    const std::vector<uint8_t> file = MakeBmp(Fields(64, 32, 24));
    HGLOBAL block = nullptr;
    ImageError error{};
    ASSERT_TRUE(ReadBmpBytes(file.data(), file.size(), &block, &error));
    // Taken after the read, so the block is part of the baseline and only what the failed writes
    // leave behind would count.
    const ResourceSnapshot before = TakeResourceSnapshot();
    // The file has 54 + 32 x 192 = 6198 bytes. The limits refuse the first byte, stop inside the
    // 14-byte file header, stop among the rows, and fall one byte short of the end.
    for (size_t room : {size_t{0}, size_t{10}, size_t{1000}, file.size() - 1}) {
        SCOPED_TRACE(room);
        LimitedSink limited{room};
        // Cleared on each pass, so the ENOSPC checked below cannot be left over from the previous
        // one.
        errno = 0;
        EXPECT_FALSE(WriteBmp(ByteSink{LimitedSink::Write, &limited}, block, &error));
        EXPECT_EQ(error, ImageError::kWriteFailed);
        EXPECT_EQ(errno, ENOSPC);
    }
    EXPECT_TRUE(NothingHeldSince(before));
    GlobalFree(block);
}

}  // namespace
