// Loading through the entry point: files built byte by byte, the colours each layout takes,
// and the headers and files that are refused.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "bitmap/pcx_load.h"
#include "module/module_interface.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/pcx_bytes.h"
#include "tests/support/progress_log.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Header colour map entry i = (i * 16, 255 - i, i * 3 + 1).
std::array<uint8_t, 48> HeaderColours() {
    std::array<uint8_t, 48> map{};
    for (int i = 0; i < 16; ++i) {
        // The three channels follow different formulas, so swapped channels or a shifted index
        // change the colour: entry 1 is (16, 254, 4).
        map[3 * i] = static_cast<uint8_t>(i * 16);
        map[3 * i + 1] = static_cast<uint8_t>(255 - i);
        map[3 * i + 2] = static_cast<uint8_t>(i * 3 + 1);
    }
    return map;
}

// The header carries the HeaderColours map whatever the layout, so the expected table of an image
// without a trailer comes from HeaderColourTable.
PcxHeaderFields Fields(uint8_t version, uint8_t bits, uint8_t planes, uint16_t width,
                       uint16_t height, uint16_t bytesPerLine) {
    PcxHeaderFields f = LayoutHeader(bits, planes, width, height, bytesPerLine, version);
    f.hdpi = 96;
    f.vdpi = 300;
    f.colormap = HeaderColours();
    return f;
}

std::vector<RGBQUAD> HeaderColourTable(size_t entries) {
    const std::array<uint8_t, 48> map = HeaderColours();
    std::vector<RGBQUAD> table;
    for (size_t i = 0; i < entries; ++i) {
        // The header holds 16 colours only; in a table of 256 the other 240 entries are black.
        table.push_back(i < 16 ? Rgb(map[3 * i], map[3 * i + 1], map[3 * i + 2]) : Rgb(0, 0, 0));
    }
    return table;
}

// Trailer entry i = (255 - i, i, i / 2).
std::array<uint8_t, 768> TrailerColours() {
    // No entry equals the header's entry of the same index, since the greens are i here and 255 -
    // i there. Taking the wrong palette therefore shows at any of the first 16 indices.
    std::array<uint8_t, 768> trailer{};
    for (int i = 0; i < 256; ++i) {
        trailer[3 * i] = static_cast<uint8_t>(255 - i);
        trailer[3 * i + 1] = static_cast<uint8_t>(i);
        trailer[3 * i + 2] = static_cast<uint8_t>(i / 2);
    }
    return trailer;
}

// Pixels are listed in the order of the file's scan lines, first line first. A pixel is a palette
// index, or 0xRRGGBB at 24 bits, where the colour list is empty.
Picture Expected(int32_t width, int32_t height, int32_t bits, std::vector<uint32_t> pixels,
                 std::vector<RGBQUAD> colours) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bits = bits;
    p.pixels = std::move(pixels);
    p.colours = std::move(colours);
    return p;
}

// Writes the file and loads it through the entry point with a silent progress target.
// Returns the block (or 0); checks that nothing else is held.
HGLOBAL LoadBytes(const Bytes& file, const TempDir& dir) {
    const std::string path = dir.File("in.pcx");
    WriteFileBytes(path, file);
    const ResourceSnapshot before = TakeResourceSnapshot();
    ProgressLog log;
    SetErrorStatus(99);
    HGLOBAL block = _TQPcxFileLoad(RefOf(path), log.Target(), 0, 0, 0);
    // A returned block is the one resource allowed to remain; the caller owns it and must free it.
    EXPECT_TRUE(NothingHeldSince(before, block != nullptr ? 1 : 0));
    return block;
}

// Loads the file and compares it with the expected picture.
void ExpectLoads(const Bytes& file, const Picture& expected) {
    TempDir dir;
    HGLOBAL block = LoadBytes(file, dir);
    EXPECT_EQ(GetErrorStatus(), STATUS_OK);
    ASSERT_NE(block, nullptr);
    Picture got;
    // These two checks do not stop the function on failure, so the block is still freed below.
    EXPECT_TRUE(ReadBitmapBlock(block, &got));
    EXPECT_TRUE(SamePicture(expected, got));
    GlobalFree(block);
}

void ExpectRefused(const Bytes& file) {
    TempDir dir;
    HGLOBAL block = LoadBytes(file, dir);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
    // Reached only when a load that should fail gave a block; freeing it keeps the failure from
    // leaking memory.
    if (block != nullptr) GlobalFree(block);
}

TEST(PcxLoad, VersionFiveTakesTheTrailerOverTheHeaderMap) {
    PcxHeaderFields f = Fields(5, 8, 1, 4, 2, 4);
    const std::array<uint8_t, 768> trailer = TrailerColours();
    std::vector<RGBQUAD> colours;
    for (int i = 0; i < 256; ++i) {
        colours.push_back(Rgb(trailer[3 * i], trailer[3 * i + 1], trailer[3 * i + 2]));
    }
    // EncodeLines is given unpacked bytes and the line length. Values such as 200 and 255 have
    // both top bits set, which marks a count byte in PCX, so they have to be stored as count and
    // value pairs.
    const Bytes data = EncodeLines({0, 1, 2, 255, 7, 7, 200, 9}, 4);
    ExpectLoads(MakePcxFile(f, data, &trailer),
                Expected(4, 2, 8, {0, 1, 2, 255, 7, 7, 200, 9}, colours));
}

TEST(PcxLoad, VersionThreeUsesTheHeaderMapAndBlackAfterIt) {
    PcxHeaderFields f = Fields(3, 8, 1, 4, 2, 4);
    f.colormap = HeaderColours();
    // Indices 15 and 16 stand on either side of the end of the header map: the last colour from
    // the file and the first black one.
    const Bytes data = EncodeLines({0, 1, 15, 255, 16, 7, 200, 9}, 4);
    const Picture expected =
        Expected(4, 2, 8, {0, 1, 15, 255, 16, 7, 200, 9}, HeaderColourTable(256));
    {
        SCOPED_TRACE("no trailer, shorter than 769 bytes");
        ExpectLoads(MakePcxFile(f, data), expected);
    }
    {
        SCOPED_TRACE("a trailer that is never looked at");
        const std::array<uint8_t, 768> trailer = TrailerColours();
        ExpectLoads(MakePcxFile(f, data, &trailer), expected);
    }
}

// The data is written out by hand because EncodeLines codes each scan line on its own and would
// not make a run that crosses lines.
TEST(PcxLoad, RunsCrossScanLines) {
    const PcxHeaderFields f = Fields(3, 8, 1, 4, 3, 4);
    // Six 7s fill line 0 and open line 1; a run of four 0xD0 ends line 1 and opens line 2.
    const Bytes data{0xC6, 7, 1, 0xC4, 0xD0, 0xC1, 0xC9};
    ExpectLoads(MakePcxFile(f, data),
                Expected(4, 3, 8, {7, 7, 7, 7, 7, 7, 1, 0xD0, 0xD0, 0xD0, 0xD0, 0xC9},
                         HeaderColourTable(256)));
    // Across lines of a 24-bit image: the blue plane of line 0 into the red plane of line 1.
    const PcxHeaderFields rgb = Fields(5, 8, 3, 1, 2, 2);
    const Bytes rgbData{1, 0, 2, 0, 0xC3, 3, 0, 4, 0, 5, 0};
    ExpectLoads(MakePcxFile(rgb, rgbData), Expected(1, 2, 24, {0x010203, 0x030405}, {}));
}

// Single-plane lines decode straight into their rows when they fit there, and through the
// line buffer when they are longer than the row: either way the bytes and bits past the width
// stay 0 however the padding of the file's lines is set.
TEST(PcxLoad, SinglePlaneLinePaddingNeverReachesTheRow) {
    struct Case {
        uint8_t bits;
        uint16_t width;
        uint16_t bytesPerLine;  // the row holds 4 bytes at these widths, 8 at width 5 x 8 bits
    };
    // At 1 bit, width 10 needs 2 bytes and its row holds 4, so 2, 4 and 6 bytes per line are
    // shorter than the row, equal to it and longer. Width 32 at 1 bit and width 8 at 8 bits fill
    // the row and leave no padding.
    const Case cases[] = {{1, 10, 2}, {1, 10, 4}, {1, 10, 6}, {1, 32, 4}, {4, 3, 2}, {4, 3, 4},
                          {4, 3, 5},  {8, 5, 6},  {8, 5, 8},  {8, 5, 11}, {8, 8, 8}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.bits} << " bits, width " << c.width
                                        << ", BytesPerLine " << c.bytesPerLine);
        const uint16_t height = 3;
        Bytes raw(size_t{c.bytesPerLine} * height);
        // Setting bits 0 and 4 keeps both halves of each byte from being 0, so a whole padding
        // byte or a spare low half that reaches the row is seen.
        for (uint8_t& b : raw) b = static_cast<uint8_t>(rng() | 0x11);
        raw.back() = 0xFF;
        std::vector<uint32_t> pixels;
        for (uint16_t r = 0; r < height; ++r) {
            const uint8_t* line = raw.data() + size_t{c.bytesPerLine} * r;
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint32_t bit = x * c.bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, pixel 1 starts at bit 4:
                // byte 0, shift 8 - 4 - 4 = 0, mask 15. At 1 bit, pixel 9 is in byte 1 with shift
                // 6.
                pixels.push_back((line[bit / 8] >> (8 - c.bits - bit % 8)) & ((1u << c.bits) - 1));
            }
        }
        const PcxHeaderFields f = Fields(3, c.bits, 1, c.width, height, c.bytesPerLine);
        ExpectLoads(MakePcxFile(f, EncodeLines(raw, c.bytesPerLine)),
                    Expected(c.width, height, c.bits, pixels, HeaderColourTable(1u << c.bits)));
    }
}

TEST(PcxLoad, WidthFromXminAndXmaxWithDataAtOffset128) {
    // The width and height of 1 are replaced by the corners below: 199 - 100 + 1 = 100 pixels and
    // 12 - 10 + 1 = 3 rows. A loader that took Xmax + 1 as the width would want 200.
    PcxHeaderFields f = Fields(3, 8, 1, 1, 1, 100);
    f.xmin = 100;
    f.xmax = 199;
    f.ymin = 10;
    f.ymax = 12;
    std::mt19937 rng(5);
    std::vector<uint32_t> pixels(300);
    Bytes raw;
    for (uint32_t& v : pixels) {
        v = static_cast<uint32_t>(rng() % 256);
        raw.push_back(static_cast<uint8_t>(v));
    }
    ExpectLoads(MakePcxFile(f, EncodeLines(raw, 100)),
                Expected(100, 3, 8, pixels, HeaderColourTable(256)));
}

TEST(PcxLoad, TwentyFourBitsAreStoredBlueGreenRed) {
    const PcxHeaderFields f = Fields(5, 8, 3, 3, 1, 4);
    // Planes of 4 bytes: red, green, blue; the fourth byte of each is beyond the width.
    const Bytes line{10, 11, 12, 99, 20, 21, 22, 99, 30, 31, 32, 99};
    TempDir dir;
    HGLOBAL block = LoadBytes(MakePcxFile(f, EncodeLines(line, 12)), dir);
    EXPECT_EQ(GetErrorStatus(), STATUS_OK);
    ASSERT_NE(block, nullptr);
    // Three pixels take 9 bytes, padded to 12 for the row.
    ASSERT_EQ(GlobalSize(block), 40u + 12u);  // no colour table
    const BITMAPINFOHEADER h = BitmapHeaderOf(block);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biWidth, 3);
    EXPECT_EQ(h.biHeight, 1);
    EXPECT_EQ(h.biSizeImage, 12u);
    // One inch is 0.0254 m: 96 / 0.0254 = 3779.5 and 300 / 0.0254 = 11811.02, each rounded to the
    // nearest whole number.
    EXPECT_EQ(h.biXPelsPerMeter, 3780);  // 96 and 300 dots per inch
    EXPECT_EQ(h.biYPelsPerMeter, 11811);
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    // Pixel 0 gathers the first byte of each plane, 10, 20, 30, and stores them in reverse. The
    // 99s are dropped and the 3 padding bytes are 0.
    EXPECT_EQ(Bytes(bytes + 40, bytes + 52), (Bytes{30, 20, 10, 31, 21, 11, 32, 22, 12, 0, 0, 0}));
    GlobalUnlock(block);
    GlobalFree(block);
}

TEST(PcxLoad, PlanarOneBitTakesTheSixteenHeaderColours) {
    PcxHeaderFields f = Fields(5, 1, 4, 8, 1, 1);
    f.colormap = HeaderColours();
    // Only the leftmost pixel has bits set, in planes 0, 2 and 3: 1 + 4 + 8 = 13.
    ExpectLoads(MakePcxFile(f, EncodeLines({0x80, 0x00, 0x80, 0x80}, 4)),
                Expected(8, 1, 4, {13, 0, 0, 0, 0, 0, 0, 0}, HeaderColourTable(16)));

    // Random planes, width 13 in 2 bytes per plane: plane p gives bit p of each index.
    f = Fields(5, 1, 4, 13, 3, 2);
    f.colormap = HeaderColours();
    std::mt19937 rng(9);
    Bytes raw(3 * 8);
    for (uint8_t& b : raw) b = static_cast<uint8_t>(rng());
    std::vector<uint32_t> pixels;
    for (int r = 0; r < 3; ++r) {
        for (int x = 0; x < 13; ++x) {
            uint32_t index = 0;
            for (int p = 0; p < 4; ++p) {
                // A row takes 8 bytes, 4 planes of 2. Pixel 9 of row 1 in plane 2 is in byte 8 + 4
                // + 1 = 13, at bit 7 - 1 = 6.
                const uint8_t byte = raw[static_cast<size_t>(r * 8 + p * 2 + x / 8)];
                index |= ((byte >> (7 - x % 8)) & 1u) << p;
            }
            pixels.push_back(index);
        }
    }
    ExpectLoads(MakePcxFile(f, EncodeLines(raw, 8)),
                Expected(13, 3, 4, pixels, HeaderColourTable(16)));
}

TEST(PcxLoad, SinglePlaneLayoutsTakeTheirHeaderEntries) {
    PcxHeaderFields f = Fields(5, 1, 1, 10, 1, 2);
    f.colormap = HeaderColours();
    // 0xA5 is 10100101, and 0xC1, 0xC0 is a single 0xC0, whose top two bits are pixels 8 and 9.
    ExpectLoads(MakePcxFile(f, {0xA5, 0xC1, 0xC0}),
                Expected(10, 1, 1, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}, HeaderColourTable(2)));
    f = Fields(5, 4, 1, 3, 1, 2);
    f.colormap = HeaderColours();
    // 0x3C holds indices 3 and 12. The single 0xF5 gives 15, and its low half, 5, lies past the
    // width.
    ExpectLoads(MakePcxFile(f, {0x3C, 0xC1, 0xF5}),
                Expected(3, 1, 4, {3, 12, 15}, HeaderColourTable(16)));
}

TEST(PcxLoad, ImageDataEndingEarlyLeavesZeroRows) {
    const PcxHeaderFields f = Fields(3, 8, 1, 4, 3, 4);
    // Version 3 needs no trailer, so running out of data after 2 of the 12 bytes is the only thing
    // unusual about this file.
    ExpectLoads(MakePcxFile(f, {1, 2}),
                Expected(4, 3, 8, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, HeaderColourTable(256)));
    // A run still open when the data ends goes on into the next line.
    ExpectLoads(MakePcxFile(f, {0xC6, 5}),
                Expected(4, 3, 8, {5, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0}, HeaderColourTable(256)));
}

// Files of exactly two read chunks of 32767 bytes, and one byte more.
TEST(PcxLoad, FilesOfWholeReadChunksAndOneByteMore) {
    for (const bool oneMore : {false, true}) {
        SCOPED_TRACE(oneMore ? "65535 bytes" : "65534 bytes");
        // 66 x 991 is 65406 pixels; with the 128-byte header that makes 65534, twice 32767.
        const PcxHeaderFields f = Fields(3, 8, 1, 66, 991, 66);
        std::mt19937 rng(oneMore ? 1 : 2);
        std::vector<uint32_t> pixels(66 * 991);
        Bytes data;
        for (uint32_t& v : pixels) {
            // Values below 192 are stored as themselves, so each pixel takes one byte and the file
            // size is exact.
            v = static_cast<uint32_t>(rng() % 192);
            data.push_back(static_cast<uint8_t>(v));
        }
        // The count lands at offset 65533, the last byte of the second chunk, and its value alone
        // in the third. The decoder has to carry the count over the refill.
        if (oneMore) data.insert(data.end() - 1, 0xC1);  // the last pixel as a count pair
        const Bytes file = MakePcxFile(f, data);
        ASSERT_EQ(file.size(), oneMore ? 65535u : 65534u);
        ExpectLoads(file, Expected(66, 991, 8, pixels, HeaderColourTable(256)));
    }
}

TEST(PcxLoad, RefusesEncodingsAndLayoutsItDoesNotRead) {
    struct Case {
        uint8_t encoding, bits, planes;
    };
    // The first two cases have a layout that loads and a wrong encoding; the others have encoding
    // 1 and a pair of bits and planes outside 1/1, 4/1, 8/1, 1/4 and 8/3.
    const Case cases[] = {{0, 8, 1}, {2, 8, 1}, {1, 2, 1},  {1, 1, 2}, {1, 1, 3}, {1, 4, 4},
                          {1, 8, 2}, {1, 8, 4}, {1, 24, 1}, {1, 0, 1}, {1, 8, 0}, {1, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << int{c.encoding} << ", " << int{c.bits}
                                        << " bits, " << int{c.planes} << " planes");
        // 8 bytes per line is enough for 2 pixels in all these layouts, and version 3 asks for no
        // trailer, so neither can be the cause of the refusal.
        PcxHeaderFields f = Fields(3, c.bits, c.planes, 2, 2, 8);
        f.encoding = c.encoding;
        ExpectRefused(MakePcxFile(f, Bytes(64, 1)));
    }
}

TEST(PcxLoad, RefusesHeadersThatDescribeNoSoundImage) {
    struct Case {
        const char* name;
        PcxHeaderFields fields;
    };
    // Moves the low corner and leaves Xmax and Ymax alone. Width 4 gives Xmax 3, so Xmin 4 makes
    // the width 0 and Xmin 5 makes it -1.
    auto with = [](PcxHeaderFields f, uint16_t xmin, uint16_t ymin) {
        f.xmin = xmin;
        f.ymin = ymin;
        return f;
    };
    // The later cases have lines too short for their width: 5 pixels of 4 bits are 20 bits and
    // need 3 bytes, not 2.
    const Case cases[] = {
        {"width 0", with(Fields(3, 8, 1, 4, 2, 4), 4, 0)},
        {"width -1", with(Fields(3, 8, 1, 4, 2, 4), 5, 0)},
        {"width -65534", with(Fields(3, 8, 1, 1, 2, 4), 65535, 0)},
        {"height 0", with(Fields(3, 8, 1, 4, 2, 4), 0, 2)},
        {"height -9", with(Fields(3, 8, 1, 4, 2, 4), 0, 11)},
        {"1 bit, width 9 in 1 byte per line", Fields(5, 1, 1, 9, 2, 1)},
        {"4 planes of 1 bit, width 9 in 1 byte", Fields(5, 1, 4, 9, 2, 1)},
        {"4 bits, width 5 in 2 bytes", Fields(5, 4, 1, 5, 2, 2)},
        {"8 bits, width 5 in 4 bytes", Fields(3, 8, 1, 5, 2, 4)},
        {"24 bits, width 3 in 2 bytes per plane", Fields(5, 8, 3, 3, 2, 2)},
        {"0 bytes per line", Fields(3, 8, 1, 1, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(MakePcxFile(c.fields, Bytes(64, 1)));
    }
}

// Refused from the header's sizes alone, before the bitmap is asked for.
TEST(PcxLoad, RefusesBitmapsOverTwoGigabytesBeforeAllocating) {
    struct Case {
        const char* name;
        PcxHeaderFields fields;
    };
    // The height parameter has 16 bits and cannot hold 65536, so a height of 1 is passed and Ymax
    // is set afterwards.
    PcxHeaderFields tallest = Fields(5, 4, 1, 65535, 1, 32768);
    tallest.ymax = 65535;  // 65536 rows of 32768 bytes: 2^31 bytes and the header
    // The 24-bit size, 196608 x 65535, is beyond 32 bits and would wrap in a 32-bit product. 46341
    // is the smallest side whose square passes 2^31.
    const Case cases[] = {
        {"24 bits, 65535 x 65535", Fields(5, 8, 3, 65535, 65535, 65535)},
        {"8 bits, 46341 x 46341", Fields(3, 8, 1, 46341, 46341, 46342)},
        {"4 bits, 65535 x 65536", tallest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakePcxFile(c.fields, Bytes(100, 0));
        // Cleared just before the load so that the peak read afterwards belongs to this case
        // alone.
        GlobalDebugResetPeak();
        ExpectRefused(file);
        // The limit of 1 MiB leaves room for small working buffers, yet is far below any of these
        // bitmaps.
        EXPECT_LT(GlobalDebugGetCounters().largestRequest, 1 << 20);
    }
}

TEST(PcxLoad, RefusesTruncatedFilesAndAMissingTrailer) {
    const PcxHeaderFields f = Fields(5, 8, 1, 4, 1, 4);
    // 128 + 4 = 132 bytes, fewer than the 769 of a trailer with its mark.
    const Bytes whole = MakePcxFile(f, Bytes{1, 2, 3, 4});
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::array<uint8_t, 768> trailer = TrailerColours();
    Bytes wrongMark = MakePcxFile(f, Bytes{1, 2, 3, 4}, &trailer);
    // The mark stands just before the 768 colour bytes that end the file, so it is 769 bytes from
    // the end.
    wrongMark[wrongMark.size() - 769] = 11;
    const Case cases[] = {
        {"header cut at 100 bytes", Bytes(whole.begin(), whole.begin() + 100)},
        {"header cut at 127 bytes", Bytes(whole.begin(), whole.begin() + 127)},
        {"version 5, 8 bits, shorter than a trailer", whole},
        {"version 5, 8 bits, 11 where the trailer's 12 belongs", wrongMark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(c.file);
    }
}

// The load routine checks the header length itself, without the description step.
TEST(PcxLoad, RoutineRefusesAShortFileOnItsOwn) {
    TempDir dir;
    const std::string path = dir.File("short.pcx");
    for (size_t length : {0, 1, 64, 127}) {
        SCOPED_TRACE(length);
        // An 8-bit, 3-plane header needs no trailer, so being cut short is the only reason to
        // refuse it.
        Bytes file = MakePcxHeader(Fields(5, 8, 3, 1, 1, 2));
        file.resize(length);
        WriteFileBytes(path, file);
        const ResourceSnapshot before = TakeResourceSnapshot();
        ProgressLog log;
        EXPECT_EQ(PcxLoad(RefOf(path), log.Target()), nullptr);
        // The refusal has to come before any progress is reported.
        EXPECT_TRUE(log.calls.empty());
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

}  // namespace
