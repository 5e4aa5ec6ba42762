// Saving through the entry point: the bytes of the file against files built by hand, and the
// bitmaps that are refused before any file is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "module/module_interface.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/pcx_bytes.h"
#include "tests/support/progress_log.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Saves a block made from the picture and returns the file's bytes.
Bytes SaveToBytes(const Picture& picture, const BlockShape& shape, const std::string& path,
                  ProgressLog* log) {
    HGLOBAL block = MakeBitmapBlock(picture, shape);
    EXPECT_NE(block, nullptr);
    const ResourceSnapshot before = TakeResourceSnapshot();
    EXPECT_EQ(_TQPcxFileSave(RefOf(path), block, log->Target(), 0, 0, 0), 1);
    EXPECT_EQ(GetErrorStatus(), STATUS_OK);
    EXPECT_TRUE(NothingHeldSince(before));
    GlobalFree(block);
    return FileExists(path) ? ReadFileBytes(path) : Bytes{};
}

// The scan line of image row r in PCX plane order, bytesPerLine bytes per plane, worked out
// from the picture alone: packed pixels for 1, 4 and 8 bits, red, green, blue planes for 24.
Bytes PlaneLine(const Picture& p, int32_t r, uint32_t bytesPerLine) {
    const uint32_t* row = &p.pixels[static_cast<size_t>(r) * p.width];
    if (p.bits == 24) {
        Bytes line(3 * bytesPerLine, 0);
        for (int32_t x = 0; x < p.width; ++x) {
            line[x] = static_cast<uint8_t>(row[x] >> 16);
            line[bytesPerLine + x] = static_cast<uint8_t>(row[x] >> 8);
            line[2 * bytesPerLine + x] = static_cast<uint8_t>(row[x]);
        }
        return line;
    }
    Bytes line(bytesPerLine, 0);
    for (int32_t x = 0; x < p.width; ++x) {
        const int32_t bit = x * p.bits;
        line[bit / 8] = static_cast<uint8_t>(line[bit / 8] | row[x] << (8 - p.bits - bit % 8));
    }
    return line;
}

BlockShape Shape(uint32_t clrUsed, int64_t sizeDelta) {
    BlockShape shape;
    shape.clrUsed = clrUsed;
    shape.sizeDelta = sizeDelta;
    return shape;
}

struct ByteCase {
    const char* name;
    Picture picture;
    uint8_t bitsPerPixel, planes;
    uint16_t bytesPerLine;
    bool coloursInHeader;  // else 16 white entries
    bool trailer;
};

Picture Sized(int32_t width, int32_t height, int32_t bits, uint32_t seed) {
    return RandomPicture(width, height, bits, seed);
}

// A random picture whose rows go in threes, one colour across the row and random: a saver that
// codes the rows of long runs otherwise than the others must give the same lines in every turn
// between the two.
Picture Striped(int32_t width, int32_t height, int32_t bits, uint32_t seed) {
    Picture p = RandomPicture(width, height, bits, seed);
    for (int32_t r = 0; r < height; r += 6) {
        for (int32_t k = r; k < r + 3 && k < height; ++k) {
            uint32_t* row = &p.pixels[static_cast<size_t>(k) * width];
            std::fill(row, row + width, row[0]);
        }
    }
    return p;
}

// The file as it should be: header field by field, each scan line coded on its own by the
// test's encoder, and the trailer of an 8-bit bitmap.
Bytes ExpectedFile(const ByteCase& c) {
    const Picture& p = c.picture;
    PcxHeaderFields f;
    f.version = 5;
    f.encoding = 1;
    f.bitsPerPixel = c.bitsPerPixel;
    f.xmax = static_cast<uint16_t>(p.width - 1);
    f.ymax = static_cast<uint16_t>(p.height - 1);
    f.hdpi = 96;  // 3780 and 11811 pixels per metre
    f.vdpi = 300;
    f.colormap.fill(255);
    for (size_t i = 0; c.coloursInHeader && i < p.colours.size() && i < 16; ++i) {
        f.colormap[3 * i] = p.colours[i].rgbRed;
        f.colormap[3 * i + 1] = p.colours[i].rgbGreen;
        f.colormap[3 * i + 2] = p.colours[i].rgbBlue;
    }
    f.planes = c.planes;
    f.bytesPerLine = c.bytesPerLine;
    f.paletteInfo = 1;
    Bytes raw;
    for (int32_t r = 0; r < p.height; ++r) {
        const Bytes line = PlaneLine(p, r, c.bytesPerLine);
        raw.insert(raw.end(), line.begin(), line.end());
    }
    const Bytes data = EncodeLines(raw, uint32_t{c.bytesPerLine} * c.planes);
    if (!c.trailer) return MakePcxFile(f, data);
    std::array<uint8_t, 768> colours;
    colours.fill(255);
    for (size_t i = 0; i < p.colours.size(); ++i) {
        colours[3 * i] = p.colours[i].rgbRed;
        colours[3 * i + 1] = p.colours[i].rgbGreen;
        colours[3 * i + 2] = p.colours[i].rgbBlue;
    }
    return MakePcxFile(f, data, &colours);
}

TEST(PcxSave, BytesMatchFilesBuiltByHand) {
    Picture twoColours = Sized(10, 2, 1, 3);
    twoColours.colours = {Rgb(10, 20, 30), Rgb(200, 150, 100)};
    const ByteCase cases[] = {
        {"1 bit, width 10: 2 bytes per line, 2 colours then white", twoColours, 1, 1, 2, true,
         false},
        {"1 bit, width 1: 1 byte rounded up to 2", Sized(1, 3, 1, 4), 1, 1, 2, true, false},
        {"1 bit, width 17", Sized(17, 2, 1, 5), 1, 1, 4, true, false},
        {"4 bits, width 5: 3 bytes rounded up to 4", Sized(5, 2, 4, 6), 4, 1, 4, true, false},
        {"4 bits, width 4", Sized(4, 1, 4, 7), 4, 1, 2, true, false},
        {"8 bits, width 3, 256 colours: white header, trailer", Sized(3, 2, 8, 8), 8, 1, 4, false,
         true},
        {"8 bits, width 64", Sized(64, 3, 8, 9), 8, 1, 64, false, true},
        {"24 bits, width 4: red, green, blue planes, white header", Sized(4, 2, 24, 10), 8, 3, 4,
         false, false},
        {"24 bits, width 3: pad byte 0 after each plane line", Sized(3, 3, 24, 11), 8, 3, 4, false,
         false},
        {"24 bits, width 1", Sized(1, 1, 24, 12), 8, 3, 2, false, false},
        {"24 bits, width 35: 16 pixels at a time and the rest", Sized(35, 2, 24, 13), 8, 3, 36,
         false, false},
        {"1 bit, width 2001: rows of one colour and random rows", Striped(2001, 14, 1, 14), 1, 1,
         252, true, false},
        {"4 bits, width 999", Striped(999, 14, 4, 15), 4, 1, 500, true, false},
        {"8 bits, width 300", Striped(300, 14, 8, 16), 8, 1, 300, false, true},
    };
    TempDir dir;
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressLog log;
        // Row padding that is not 0 must not reach a 24-bit file's pad bytes.
        BlockShape shape;
        shape.rowPadding = c.picture.bits == 24 ? 0xEE : 0;
        const Bytes file = SaveToBytes(c.picture, shape, dir.File("out.pcx"), &log);
        const Bytes expected = ExpectedFile(c);
        ASSERT_EQ(file.size(), expected.size());
        for (size_t i = 0; i < file.size(); ++i) {
            ASSERT_EQ(file[i], expected[i]) << "byte " << i;
        }
        if (c.trailer) {
            EXPECT_EQ(file[file.size() - 769], 12);
        }
        EXPECT_EQ(log.calls, ProgressLog::Expected(c.picture.height, c.picture.height - 1));
    }
}

// The last red byte, the first two green bytes and the four blue bytes are runs: the one
// across the planes is coded once, and a scan line of one row gives one progress call.
TEST(PcxSave, RunAcrossPlanesIsOneRun) {
    Picture p;
    p.width = 4;
    p.height = 1;
    p.bits = 24;
    p.pixels = {0x010907, 0x020907, 0x030507, 0x090607};
    TempDir dir;
    ProgressLog log;
    const Bytes file = SaveToBytes(p, {}, dir.File("run.pcx"), &log);
    ASSERT_EQ(file.size(), 128u + 9u);
    const Bytes data(file.begin() + 128, file.end());
    EXPECT_EQ(data, (Bytes{1, 2, 3, 0xC3, 9, 5, 6, 0xC4, 7}));
    EXPECT_EQ(file[65], 3);  // NPlanes
    EXPECT_EQ(file[66], 4);  // BytesPerLine
    EXPECT_EQ(log.calls, ProgressLog::Expected(1, 0));
}

TEST(PcxSave, RefusesSixteenAndThirtyTwoBitsBeforeAnything) {
    TempDir dir;
    const std::string existing = dir.File("keep.pcx");
    const std::string missing = dir.File("new.pcx");
    const Bytes old{1, 2, 3, 4};
    WriteFileBytes(existing, old);
    DialogPipe pipe;
    for (const WORD bits : {WORD{16}, WORD{32}}) {
        SCOPED_TRACE(bits);
        HGLOBAL block = MakeBitmapBlock(RandomPicture(4, 2, 24, 1), Shape(0, 64));
        EditBitmapHeader(block, [&](BITMAPINFOHEADER& h) { h.biBitCount = bits; });
        for (const std::string& path : {existing, missing}) {
            const ResourceSnapshot before = TakeResourceSnapshot();
            // Target 0 with a dialog that could open: the refusal comes before it.
            EXPECT_EQ(_TQPcxFileSave(RefOf(path), block, 0, 0, pipe.Descriptor(), 0), 0);
            EXPECT_EQ(GetErrorStatus(), STATUS_BAD_DEPTH);
            const HostDebugCounters now = HostDebugGetCounters();
            EXPECT_EQ(now.dialogOpens, before.host.dialogOpens);
            EXPECT_EQ(now.dialogCloses, before.host.dialogCloses);
            EXPECT_EQ(now.dataFileOpens, before.host.dataFileOpens);
            EXPECT_TRUE(NothingHeldSince(before));
        }
        EXPECT_EQ(ReadFileBytes(existing), old);
        EXPECT_FALSE(FileExists(missing));
        GlobalFree(block);
    }
}

struct RefusedCase {
    const char* name;
    int32_t bits;
    int32_t width, height;
    BlockShape shape;
    void (*edit)(BITMAPINFOHEADER&);  // null: none
};

// Blocks the module cannot write: refused with status 6 before the file is created, so an
// existing file of the name is left as it was and no file appears under a new name.
TEST(PcxSave, RefusesBlocksItCannotWriteWithoutMakingAFile) {
    const RefusedCase cases[] = {
        {"width 0", 8, 4, 2, {}, [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"width -3", 8, 4, 2, {}, [](BITMAPINFOHEADER& h) { h.biWidth = -3; }},
        {"height 0", 8, 4, 2, {}, [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
        {"height -2 (top-down)", 8, 4, 2, {}, [](BITMAPINFOHEADER& h) { h.biHeight = -2; }},
        {"bit count 0", 8, 4, 2, {}, [](BITMAPINFOHEADER& h) { h.biBitCount = 0; }},
        {"bit count 2", 4, 4, 2, {}, [](BITMAPINFOHEADER& h) { h.biBitCount = 2; }},
        {"bit count 3", 4, 4, 2, {}, [](BITMAPINFOHEADER& h) { h.biBitCount = 3; }},
        {"bit count 7", 8, 4, 2, {}, [](BITMAPINFOHEADER& h) { h.biBitCount = 7; }},
        {"bit count 12", 24, 4, 2, {}, [](BITMAPINFOHEADER& h) { h.biBitCount = 12; }},
        {"bit count 48", 24, 4, 2, Shape(0, 64), [](BITMAPINFOHEADER& h) { h.biBitCount = 48; }},
        {"1 bit, one byte short", 1, 9, 3, Shape(0, -1), nullptr},
        {"4 bits, one byte short", 4, 9, 3, Shape(0, -1), nullptr},
        {"8 bits, one byte short", 8, 9, 3, Shape(0, -1), nullptr},
        {"24 bits, one byte short", 24, 9, 3, Shape(0, -1), nullptr},
        {"8 bits, 5 colours, one byte short", 8, 9, 3, Shape(5, -1), nullptr},
        {"biClrUsed 1000 in a block of 256",
         8,
         9,
         3,
         {},
         [](BITMAPINFOHEADER& h) { h.biClrUsed = 1000; }},
        {"biClrUsed 2^32 - 1", 8, 9, 3, {}, [](BITMAPINFOHEADER& h) { h.biClrUsed = 0xFFFFFFFF; }},
        {"height beyond the block", 8, 9, 3, {}, [](BITMAPINFOHEADER& h) { h.biHeight = 4; }},
        {"width beyond the block", 24, 9, 3, {}, [](BITMAPINFOHEADER& h) { h.biWidth = 10; }},
        {"width x height beyond 2^31",
         8,
         9,
         3,
         {},
         [](BITMAPINFOHEADER& h) { h.biWidth = h.biHeight = 0x10000; }},
        // Xmax, Ymax and BytesPerLine are 16-bit fields.
        {"1 bit, width 65537", 1, 65537, 1, {}, nullptr},
        {"1 bit, height 65537", 1, 1, 65537, {}, nullptr},
        {"8 bits, width 65536", 8, 65536, 1, {}, nullptr},
        {"24 bits, width 65536", 24, 65536, 1, {}, nullptr},
    };
    TempDir dir;
    const std::string existing = dir.File("keep.pcx");
    const std::string missing = dir.File("new.pcx");
    const Bytes old{9, 8, 7};
    WriteFileBytes(existing, old);
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        HGLOBAL block = MakeBitmapBlock(RandomPicture(c.width, c.height, c.bits, 5), c.shape);
        ASSERT_NE(block, nullptr);
        if (c.edit != nullptr) EditBitmapHeader(block, c.edit);
        for (const std::string& path : {existing, missing}) {
            const ResourceSnapshot before = TakeResourceSnapshot();
            ProgressLog log;
            EXPECT_EQ(_TQPcxFileSave(RefOf(path), block, log.Target(), 0, 0, 0), 0);
            EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
            EXPECT_TRUE(log.calls.empty());
            EXPECT_EQ(HostDebugGetCounters().dataFileOpens, before.host.dataFileOpens);
            EXPECT_TRUE(NothingHeldSince(before));
        }
        EXPECT_EQ(ReadFileBytes(existing), old);
        EXPECT_FALSE(FileExists(missing));
        GlobalFree(block);
    }
}

TEST(PcxSave, RefusesNoBlockAndABlockShorterThanItsHeader) {
    TempDir dir;
    const std::string missing = dir.File("new.pcx");
    HGLOBAL tiny = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 20);
    ASSERT_NE(tiny, nullptr);
    for (HGLOBAL block : {static_cast<HGLOBAL>(nullptr), tiny}) {
        const ResourceSnapshot before = TakeResourceSnapshot();
        ProgressLog log;
        EXPECT_EQ(_TQPcxFileSave(RefOf(missing), block, log.Target(), 0, 0, 0), 0);
        EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
        EXPECT_FALSE(FileExists(missing));
        EXPECT_TRUE(NothingHeldSince(before));
    }
    GlobalFree(tiny);
}

}  // namespace
