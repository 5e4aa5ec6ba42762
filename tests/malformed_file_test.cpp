// Hostile and odd PCX files, each a few bytes made here, loaded through the entry point: what
// the loader refuses gives a null handle and status 6, for the reason the table names (as the
// loader's header check gives it), what it accepts gives a bitmap whose
// every pixel is what the decoded scan lines say (data that ends early decodes as zeros).
// Then a sweep over small valid files of every layout, cut short and with bytes changed one at
// a time, and the saver's refusal of bitmaps a PCX header cannot describe. Nothing is ever
// left held.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/pcx_load.h"
#include "common/checked_size.h"
#include "module/module_interface.h"
#include "tests/reference/plain_codec.h"
#include "tests/support/pcx_bytes.h"
#include "tests/support/progress_log.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes File(const PcxHeaderFields& f, const Bytes& data) {
    return MakePcxFile(f, data);
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Prefix(const Bytes& bytes, size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes Repeat(uint8_t value, size_t n) {
    return Bytes(n, value);
}

uint32_t Le16(const Bytes& file, size_t at) {
    return file[at] | uint32_t{file[at + 1]} << 8;
}

// The layout a file's header states.
struct Stated {
    uint32_t bitsPerPixel, planes, bytesPerLine;
    int32_t width, height, bits, rowBytes;
};

Stated StatedBy(const Bytes& file) {
    Stated s{};
    s.bitsPerPixel = file[3];
    s.planes = file[65];
    s.bytesPerLine = Le16(file, 66);
    s.width = static_cast<int32_t>(Le16(file, 8)) - static_cast<int32_t>(Le16(file, 4)) + 1;
    s.height = static_cast<int32_t>(Le16(file, 10)) - static_cast<int32_t>(Le16(file, 6)) + 1;
    s.bits = static_cast<int32_t>(s.bitsPerPixel * s.planes);
    s.rowBytes = BitmapRowBytes(s.width, s.bits);
    return s;
}

// The colours (red, green, blue) a load must take: the trailer of a version 5 8-bit file,
// else the header's 16 entries and black after them.
std::array<std::array<uint8_t, 3>, 256> ColoursOf(const Bytes& file) {
    std::array<std::array<uint8_t, 3>, 256> colours{};
    const bool trailer = file[1] == 5 && file[3] == 8 && file[65] == 1;
    const size_t from = trailer ? file.size() - 768 : 16;
    for (size_t i = 0; i < (trailer ? 256u : 16u); ++i) {
        for (size_t c = 0; c < 3; ++c) colours[i][c] = file[from + 3 * i + c];
    }
    return colours;
}

// Checks a loaded block against the header and the decoded scan lines (top first; lines
// beyond raw are zeros), expanded and packed by the plain loops.
void ExpectBitmap(HGLOBAL block, const Bytes& file, const Bytes& raw) {
    const Stated s = StatedBy(file);
    auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes, sizeof header);
    EXPECT_EQ(header.biWidth, s.width);
    EXPECT_EQ(header.biHeight, s.height);
    EXPECT_EQ(header.biBitCount, s.bits);

    const int32_t entries = s.bits == 24 ? 0 : 1 << s.bits;
    const auto colours = ColoursOf(file);
    for (int32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = bytes + 40 + 4 * i;
        const uint8_t expected[4] = {colours[i][2], colours[i][1], colours[i][0], 0};
        ASSERT_EQ(0, std::memcmp(entry, expected, 4)) << "colour " << i;
    }

    const uint32_t lineBytes = s.bytesPerLine * s.planes;
    Bytes line(lineBytes);
    Bytes pixels(size_t{lineBytes} * 8);
    Bytes row(static_cast<size_t>(s.rowBytes));
    const uint8_t* pixelBase = bytes + 40 + 4 * entries;
    for (int32_t r = 0; r < s.height; ++r) {
        const size_t start = size_t(r) * lineBytes;
        std::fill(line.begin(), line.end(), 0);
        if (start < raw.size()) {
            std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(start),
                        std::min<size_t>(lineBytes, raw.size() - start), line.begin());
        }
        if (s.planes == 1) {
            PlainUnpackPlaneLine(pixels.data(), line.data(), s.bytesPerLine, 1, s.bitsPerPixel);
        } else {
            PlainMergePlaneLines(pixels.data(), line.data(), s.bytesPerLine, s.planes,
                                 s.bitsPerPixel);
        }
        std::fill(row.begin(), row.end(), 0);
        PlainPackBitmapRow(row.data(), pixels.data(), static_cast<uint32_t>(s.width),
                           static_cast<uint32_t>(s.bits));
        const uint8_t* got = pixelBase + size_t(s.height - 1 - r) * row.size();
        ASSERT_EQ(0, std::memcmp(got, row.data(), row.size())) << "image row " << r;
    }
    GlobalUnlock(block);
}

class MalformedFile : public ::testing::Test {
  protected:
    // Loads the bytes as a file with a silent progress target; the block is the caller's.
    HGLOBAL Load(const Bytes& file) {
        WriteFileBytes(path_, file);
        HGLOBAL block = _TQPcxFileLoad(RefOf(path_), SilentTarget(), 0, 0, 0);
        status_ = GetErrorStatus();
        return block;
    }

    TempDir dir_;
    const std::string path_ = dir_.File("case.pcx");
    int32_t status_ = -1;
};

struct LoadCase {
    const char* name;
    Bytes file;
    PcxReason reason;  // why the loader refuses the file; PCX_OK when it loads it
    Bytes raw;         // for an accepted file: its decoded scan lines, top first
};

// Scan lines of lineBytes each, made from the given first bytes and a filler after them.
Bytes Lines(std::initializer_list<Bytes> starts, size_t lineBytes, uint8_t filler) {
    Bytes raw;
    for (const Bytes& start : starts) {
        Bytes line(lineBytes, filler);
        std::copy(start.begin(), start.end(), line.begin());
        raw = Concat(raw, line);
    }
    return raw;
}

// A 24-bit scan line of bytesPerLine-byte planes: the first bytes of red, green and blue,
// and a filler after each.
Bytes RgbLine(const Bytes& red, const Bytes& green, const Bytes& blue, size_t bytesPerLine,
              uint8_t filler) {
    return Concat(Concat(Lines({red}, bytesPerLine, filler), Lines({green}, bytesPerLine, filler)),
                  Lines({blue}, bytesPerLine, filler));
}

std::vector<LoadCase> LoadCases() {
    const PcxHeaderFields v3x8 = LayoutHeader(8, 1, 3, 2, 4, 3);
    const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<LoadCase> cases = {
        // Not a PCX file, or shorter than its header.
        {"first byte 11", [&] {
             Bytes f = File(v3x8, eight);
             f[0] = 11;
             return f;
         }(), PCX_ENOT_PCX, {}},
        {"first byte 0", [&] {
             Bytes f = File(v3x8, eight);
             f[0] = 0;
             return f;
         }(), PCX_ENOT_PCX, {}},
        {"empty file", {}, PCX_EEMPTY, {}},
        {"1 byte", {10}, PCX_ESHORT_HEADER, {}},
        {"64 bytes", Prefix(File(v3x8, {}), 64), PCX_ESHORT_HEADER, {}},
        {"127 bytes", Prefix(File(v3x8, {}), 127), PCX_ESHORT_HEADER, {}},
        {"exactly 128 bytes: no image data", File(v3x8, {}), PCX_OK, {}},
        {"Encoding 0", [&] {
             PcxHeaderFields f = v3x8;
             f.encoding = 0;
             return File(f, eight);
         }(), PCX_ENOT_RLE, {}},
        {"Encoding 2", [&] {
             PcxHeaderFields f = v3x8;
             f.encoding = 2;
             return File(f, eight);
         }(), PCX_ENOT_RLE, {}},

        // Sizes that are zero or less, at the edges of the 16-bit fields, or too large.
        {"Xmax = Xmin - 1", [&] {
             PcxHeaderFields f = v3x8;
             f.xmin = 5;
             f.xmax = 4;
             return File(f, eight);
         }(), PCX_ESIZE, {}},
        {"Xmax < Xmin", [&] {
             PcxHeaderFields f = v3x8;
             f.xmin = 5;
             f.xmax = 3;
             return File(f, eight);
         }(), PCX_ESIZE, {}},
        {"Ymax < Ymin", [&] {
             PcxHeaderFields f = v3x8;
             f.ymin = 9;
             f.ymax = 2;
             return File(f, eight);
         }(), PCX_ESIZE, {}},
        {"Xmin 65535, Xmax 0", [&] {
             PcxHeaderFields f = v3x8;
             f.xmin = 65535;
             f.xmax = 0;
             return File(f, eight);
         }(), PCX_ESIZE, {}},
        {"Xmin 100, Xmax 102: width 3, data still at 128", [&] {
             PcxHeaderFields f = v3x8;
             f.xmin = 100;
             f.xmax = 102;
             return File(f, eight);
         }(), PCX_OK, eight},
        {"width 1, height 65536", File(LayoutHeader(8, 1, 1, 65536, 2, 3), {5, 6, 0xC3, 9}), PCX_OK,
         {5, 6, 9, 9, 9}},
        {"width 65536, height 1 (1 bit)", File(LayoutHeader(1, 1, 65536, 1, 8192), {0xFF, 0xA5, 0x3C}),
         PCX_OK, Concat(Repeat(0xA5, 63), {0x3C})},
        {"width 65536 at 8 bits: no BytesPerLine holds it", File(LayoutHeader(8, 1, 65536, 1, 65535), eight),
         PCX_ESHORT_LINES, {}},

        // BytesPerLine: zero, too small for the width, odd, padded, and beyond 32767.
        {"BytesPerLine 0", File(LayoutHeader(8, 1, 1, 1, 0, 3), eight), PCX_ESHORT_LINES, {}},
        {"1 bit at width 9 with BytesPerLine 1", File(LayoutHeader(1, 1, 9, 2, 1), eight), PCX_ESHORT_LINES, {}},
        {"1 bit at width 9 with BytesPerLine 2", File(LayoutHeader(1, 1, 9, 2, 2), eight), PCX_OK,
         {1, 2, 3, 4}},
        {"4 bits at width 3 with BytesPerLine 1", File(LayoutHeader(4, 1, 3, 2, 1), eight), PCX_ESHORT_LINES, {}},
        {"24 bits at width 3 with BytesPerLine 2", File(LayoutHeader(8, 3, 3, 2, 2), eight), PCX_ESHORT_LINES, {}},
        {"4 planes at width 17 with BytesPerLine 2", File(LayoutHeader(1, 4, 17, 2, 2), eight), PCX_ESHORT_LINES,
         {}},
        {"odd BytesPerLine 3", File(LayoutHeader(8, 1, 3, 2, 3, 3), eight), PCX_OK, eight},
        {"padding: BytesPerLine 5 for width 2", File(LayoutHeader(8, 1, 2, 2, 5, 3),
                                                     {1, 2, 0xC3, 0xEE, 3, 4, 0xC3, 0xEE}),
         PCX_OK, {1, 2, 0xEE, 0xEE, 0xEE, 3, 4, 0xEE, 0xEE, 0xEE}},
        {"padding: 1 bit at width 9 with BytesPerLine 4", File(LayoutHeader(1, 1, 9, 2, 4), eight),
         PCX_OK, eight},
        {"BytesPerLine 0x8000",
         File(LayoutHeader(8, 1, 1, 2, 0x8000, 3), EncodeLines(Lines({{7}, {9}}, 0x8000, 0x11), 0x8000)),
         PCX_OK, Lines({{7}, {9}}, 0x8000, 0x11)},
        {"BytesPerLine 0xFFFF", File(LayoutHeader(4, 1, 3, 2, 0xFFFF),
                                     EncodeLines(Lines({{0x3C, 0x5A}, {0xA5}}, 0xFFFF, 0xFF),
                                                 0xFFFF)),
         PCX_OK, Lines({{0x3C, 0x5A}, {0xA5}}, 0xFFFF, 0xFF)},
        {"24 bits, BytesPerLine x NPlanes = 120000",
         File(LayoutHeader(8, 3, 2, 2, 40000),
              EncodeLines(Concat(RgbLine({1, 2}, {3, 4}, {5, 6}, 40000, 0x77),
                                 RgbLine({7, 8}, {9, 10}, {11, 12}, 40000, 0x88)),
                          120000)),
         PCX_OK,
         Concat(RgbLine({1, 2}, {3, 4}, {5, 6}, 40000, 0x77),
                RgbLine({7, 8}, {9, 10}, {11, 12}, 40000, 0x88))},
        {"4 planes, BytesPerLine x NPlanes = 120000, plane 3 beyond 65535",
         File(LayoutHeader(1, 4, 8, 1, 30000),
              EncodeLines(Concat(Concat(Lines({{0x80}}, 30000, 0), Lines({{0x40}}, 30000, 0)),
                                 Concat(Lines({{0x20}}, 30000, 0), Lines({{0x1F}}, 30000, 0))),
                          120000)),
         PCX_OK,
         Concat(Concat(Lines({{0x80}}, 30000, 0), Lines({{0x40}}, 30000, 0)),
                Concat(Lines({{0x20}}, 30000, 0), Lines({{0x1F}}, 30000, 0)))},

        // Image data that ends early: the rest decodes as zeros.
        {"data ends inside a run that crosses a line", File(LayoutHeader(8, 1, 4, 3, 4, 3), {1, 0xC6, 7}),
         PCX_OK, {1, 7, 7, 7, 7, 7, 7}},
        {"data ends right after a count byte", File(LayoutHeader(8, 1, 4, 3, 4, 3), {1, 2, 0xC5}),
         PCX_OK, {1, 2}},
        {"data absent, 4 planes", File(LayoutHeader(1, 4, 16, 3, 2), {}), PCX_OK, {}},
        {"data absent, 24 bits", File(LayoutHeader(8, 3, 5, 3, 6), {}), PCX_OK, {}},
        {"count byte 192 writes nothing", File(LayoutHeader(8, 1, 2, 1, 2, 3), {0xC0, 0x55, 1, 2}),
         PCX_OK, {1, 2}},

        // Runs of 63 at the ends of plane lines, of the image, and beyond it.
        {"63-run from the last byte of a plane line",
         File(LayoutHeader(8, 3, 4, 7, 4),
              Concat({1, 2, 3, 0xFF, 0x40}, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                             0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22})),
         PCX_OK,
         Concat(Concat({1, 2, 3}, Repeat(0x40, 63)),
                {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,
                 0x1E, 0x1F, 0x20, 0x21, 0x22})},
        {"63-run from the last byte of the last line",
         File(LayoutHeader(8, 1, 3, 2, 4, 3), {1, 2, 3, 4, 5, 6, 7, 0xFF, 9}), PCX_OK,
         {1, 2, 3, 4, 5, 6, 7, 9}},
        {"63-runs after the end of the image",
         File(LayoutHeader(8, 1, 3, 2, 4, 3), {1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 9, 0xFF, 9}), PCX_OK,
         eight},
        {"extra data after the last line",
         File(LayoutHeader(1, 1, 9, 2, 2), Concat(eight, Concat(Repeat(0xC0, 999), Repeat(0xFF, 1000)))),
         PCX_OK, eight},

        // The 256-colour trailer of version 5 8-bit files.
        {"version 5, 8 bits, shorter than 769 bytes", File(LayoutHeader(8, 1, 3, 2, 4), eight), PCX_ENO_PALETTE,
         {}},
        {"trailer mark one byte early", [&] {
             Bytes f = MakePcxFile(LayoutHeader(8, 1, 3, 2, 4), eight, nullptr);
             f.push_back(12);
             f.resize(f.size() + 769, 0);
             return f;
         }(), PCX_ENO_PALETTE, {}},
        {"trailer mark one byte late", [&] {
             Bytes f = MakePcxFile(LayoutHeader(8, 1, 3, 2, 4), eight, nullptr);
             f.push_back(0);
             f.push_back(12);
             f.resize(f.size() + 767, 0);
             return f;
         }(), PCX_ENO_PALETTE, {}},
        {"trailer but no image data: the trailer decodes as the image", [] {
             std::array<uint8_t, 768> colours{};
             for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(i % 191);
             return MakePcxFile(LayoutHeader(8, 1, 4, 3, 4), {}, &colours);
         }(), PCX_OK, [] {
             Bytes raw = {12};
             for (size_t i = 0; i < 11; ++i) raw.push_back(static_cast<uint8_t>(i % 191));
             return raw;
         }()},
        {"trailer overlapping the header (file of 773 bytes, mark at offset 4)", [] {
             PcxHeaderFields f = LayoutHeader(8, 1, 1, 1, 2);
             f.xmin = 12;  // byte 4: the mark
             f.xmax = 12;
             return MakePcxFile(f, Repeat(1, 773 - 128));
         }(), PCX_OK, {1, 1}},
    };
    return cases;
}

TEST_F(MalformedFile, TableOfFiles) {
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.name);
        const ResourceSnapshot before = TakeResourceSnapshot();
        HGLOBAL block = Load(c.file);
        EXPECT_EQ(PcxLoadProblem(RefOf(path_)), c.reason) << pcx_strerror(c.reason);
        if (c.reason == PCX_OK) {
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(status_, STATUS_OK);
            ExpectBitmap(block, c.file, c.raw);
            GlobalFree(block);
        } else {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(status_, STATUS_FAILED);
            GlobalFree(block);
        }
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

// Every (BitsPerPixel, NPlanes) pair near the supported ones, NPlanes 0 and 255 among them:
// the five supported pairs load, every other is refused.
TEST_F(MalformedFile, LayoutPairs) {
    const uint8_t bitsValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 24, 32, 255};
    const uint8_t planeValues[] = {0, 1, 2, 3, 4, 5, 6, 8, 255};
    for (uint8_t bits : bitsValues) {
        for (uint8_t planes : planeValues) {
            SCOPED_TRACE("BitsPerPixel " + std::to_string(bits) + ", NPlanes " +
                         std::to_string(planes));
            const bool supported = (bits == 1 && (planes == 1 || planes == 4)) ||
                                   (bits == 4 && planes == 1) ||
                                   (bits == 8 && (planes == 1 || planes == 3));
            const ResourceSnapshot before = TakeResourceSnapshot();
            const Bytes file =
                File(LayoutHeader(bits, planes, 2, 2, 8, 3), {1, 2, 3, 0xC7, 0x81, 4});
            HGLOBAL block = Load(file);
            EXPECT_EQ(PcxLoadProblem(RefOf(path_)), supported ? PCX_OK : PCX_ELAYOUT);
            if (supported) {
                ASSERT_NE(block, nullptr);
                EXPECT_EQ(status_, STATUS_OK);
                Bytes raw = {1, 2, 3};
                raw = Concat(Concat(raw, Repeat(0x81, 7)), {4});
                ExpectBitmap(block, file, raw);
            } else {
                EXPECT_EQ(block, nullptr);
                EXPECT_EQ(status_, STATUS_FAILED);
            }
            GlobalFree(block);
            EXPECT_TRUE(NothingHeldSince(before));
        }
    }
}

// Bitmaps that would pass 2^31 - 1 bytes are refused before anything large is asked for,
// however their sizes wrap in 32 bits: 65535 x 65536 at 24 bits is 3 x 2^32 bytes of rows, 0
// in 32 bits; 65535 x 32768 at 8 bits and 65536 x 65536 at 4 bits are 2^31.
TEST_F(MalformedFile, HugeBitmapsRefusedBeforeAllocating) {
    // The first is refused before its size is looked at: no BytesPerLine holds 65536 bytes.
    const std::pair<PcxHeaderFields, PcxReason> cases[] = {
        {LayoutHeader(8, 3, 65536, 65536, 0xFFFF), PCX_ESHORT_LINES},
        {LayoutHeader(8, 3, 65535, 65536, 0xFFFF), PCX_ETOO_LARGE},
        {LayoutHeader(8, 1, 65535, 32768, 0xFFFF), PCX_ETOO_LARGE},
        {LayoutHeader(1, 4, 65536, 65536, 8192), PCX_ETOO_LARGE},
    };
    for (const auto& [f, reason] : cases) {
        SCOPED_TRACE(std::to_string(f.xmax + 1) + " x " + std::to_string(f.ymax + 1) + ", " +
                     std::to_string(f.bitsPerPixel * f.planes) + " bits");
        const Bytes file = File(f, {1, 2, 3});
        const ResourceSnapshot before = TakeResourceSnapshot();
        GlobalDebugResetPeak();
        HGLOBAL block = Load(file);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(status_, STATUS_FAILED);
        EXPECT_LE(GlobalDebugGetCounters().largestRequest, static_cast<int64_t>(file.size()) + 10);
        EXPECT_EQ(PcxLoadProblem(RefOf(path_)), reason);
        GlobalFree(block);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

// The largest bitmap the rules accept, 1064 + 65536 x 32767 bytes (2^31 - 1 less 64 KiB and
// change): where memory allows it loads, its top row 32766 x 65536 bytes beyond the pixel
// base; where it does not (a 32-bit process), the load fails cleanly with status 6.
TEST_F(MalformedFile, LargestAcceptedBitmapLoadsOrFailsCleanly) {
    const Bytes file = File(LayoutHeader(8, 1, 65535, 32767, 0xFFFF, 3), {1, 2, 0xC3, 3});
    const ResourceSnapshot before = TakeResourceSnapshot();
    GlobalDebugResetPeak();
    HGLOBAL block = Load(file);
    const int64_t blockBytes = 1064 + int64_t{65536} * 32767;
    EXPECT_EQ(GlobalDebugGetCounters().largestRequest, blockBytes);
    if (block != nullptr) {
        EXPECT_EQ(status_, STATUS_OK);
        EXPECT_EQ(static_cast<int64_t>(GlobalSize(block)), blockBytes);
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
        const uint8_t* top = bytes + 1064 + int64_t{32766} * 65536;
        const uint8_t expected[6] = {1, 2, 3, 3, 3, 0};
        EXPECT_EQ(0, std::memcmp(top, expected, sizeof expected));
        GlobalUnlock(block);
        GlobalFree(block);
    } else {
        EXPECT_EQ(status_, STATUS_FAILED);
        EXPECT_GT(TakeResourceSnapshot().memory.failedAllocations, before.memory.failedAllocations);
    }
    EXPECT_TRUE(NothingHeldSince(before));
}

// Small valid files of every layout.
std::vector<std::pair<const char*, Bytes>> ValidFiles() {
    std::array<uint8_t, 768> colours{};
    for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(255 - i % 256);
    // Runs that cross scan lines, literals, a count byte of 192 and a high literal pair.
    const Bytes data = {0xC5, 0x3C, 1, 0xC1, 0xC9, 0xC0, 7,  0x81, 0xC3, 0x55, 2,  3,  4,  0xC9,
                        0xF0, 5,    6, 7,    8,    9,    10, 11,   12,   13,   14, 15, 16, 17};
    return {
        {"1 bit, 1 plane", MakePcxFile(LayoutHeader(1, 1, 11, 3, 2), data)},
        {"1 bit, 4 planes", MakePcxFile(LayoutHeader(1, 4, 9, 2, 2), data)},
        {"4 bits, 1 plane", MakePcxFile(LayoutHeader(4, 1, 5, 3, 4), data)},
        {"8 bits, 1 plane, version 3", MakePcxFile(LayoutHeader(8, 1, 5, 3, 6, 3), data)},
        {"8 bits, 1 plane, trailer", MakePcxFile(LayoutHeader(8, 1, 3, 3, 4), data, &colours)},
        {"8 bits, 3 planes", MakePcxFile(LayoutHeader(8, 3, 3, 3, 4), data)},
    };
}

// Each prefix of each file, and each byte replaced in turn by 0, 0xFF and itself with the top
// bit flipped: every load gives a bitmap or a clean failure, and holds nothing after.
TEST_F(MalformedFile, SweepOfCutAndChangedFiles) {
    int64_t loaded = 0;
    int64_t refused = 0;
    for (const auto& [name, valid] : ValidFiles()) {
        SCOPED_TRACE(name);
        std::vector<Bytes> variants;
        for (size_t n = 0; n <= valid.size(); ++n)
            variants.emplace_back(valid.begin(), valid.begin() + n);
        for (size_t i = 0; i < valid.size(); ++i) {
            for (uint8_t value :
                 {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(valid[i] ^ 0x80)}) {
                Bytes changed = valid;
                changed[i] = value;
                variants.push_back(std::move(changed));
            }
        }
        for (size_t v = 0; v < variants.size(); ++v) {
            const ResourceSnapshot before = TakeResourceSnapshot();
            HGLOBAL block = Load(variants[v]);
            const bool clean = block != nullptr ? status_ == STATUS_OK && GlobalSize(block) > 40
                                                : status_ == STATUS_FAILED;
            GlobalFree(block);
            const ::testing::AssertionResult nothingHeld = NothingHeldSince(before);
            if (!clean || !nothingHeld) {
                ADD_FAILURE() << "variant " << v << " of " << variants[v].size()
                              << " bytes: status " << status_ << "; " << nothingHeld.message();
                return;
            }
            ++(block != nullptr ? loaded : refused);
        }
    }
    // The sweep reaches both outcomes.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

// A bitmap that the header's 16-bit fields (Xmax = width - 1, Ymax = height - 1 and
// BytesPerLine) cannot describe is refused with status 6 and no file; at the edge of what
// they hold, the file loads back the same. An odd BytesPerLine of 65535 stays odd: rounding
// it up would not fit.
TEST_F(MalformedFile, SaverRefusesBitmapsTheHeaderCannotHold) {
    struct SaveCase {
        int32_t width, height, bits;
        bool saved;
    } cases[] = {
        {65536, 1, 1, true},  {65537, 1, 1, false},  {1, 65536, 1, true},
        {1, 65537, 1, false}, {65535, 1, 8, true},   {65536, 1, 8, false},
        {65535, 1, 24, true}, {65536, 1, 24, false}, {65536, 1, 4, true},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                     std::to_string(c.bits) + " bits");
        const ResourceSnapshot before = TakeResourceSnapshot();
        const int32_t entries = c.bits == 24 ? 0 : 1 << c.bits;
        const int32_t rowBytes = BitmapRowBytes(c.width, c.bits);
        const size_t size = 40 + 4 * size_t(entries) + size_t(rowBytes) * c.height;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
        auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
        BITMAPINFOHEADER header{};
        header.biSize = 40;
        header.biWidth = c.width;
        header.biHeight = c.height;
        header.biPlanes = 1;
        header.biBitCount = static_cast<WORD>(c.bits);
        std::memcpy(bytes, &header, sizeof header);
        uint8_t* rows = bytes + 40 + 4 * entries;
        for (size_t i = 0; i < size_t(rowBytes) * c.height; ++i) {
            rows[i] = static_cast<uint8_t>(i * 7 / 5);
        }
        // Bits beyond the width stay 0, as a loaded row has them.
        for (int32_t y = 0; y < c.height; ++y) {
            uint8_t* row = rows + size_t(y) * rowBytes;
            const int64_t used = int64_t{c.width} * c.bits;
            for (int64_t bit = used; bit < int64_t{rowBytes} * 8; ++bit) {
                row[bit / 8] = static_cast<uint8_t>(row[bit / 8] & ~(0x80 >> (bit % 8)));
            }
        }
        GlobalUnlock(block);

        const std::string out = dir_.File("saved.pcx");
        const int32_t saved = _TQPcxFileSave(RefOf(out), block, SilentTarget(), 0, 0, 0);
        EXPECT_EQ(saved, c.saved ? 1 : 0);
        EXPECT_EQ(GetErrorStatus(), c.saved ? STATUS_OK : STATUS_FAILED);
        EXPECT_EQ(FileExists(out), c.saved);
        if (c.saved) {
            HGLOBAL loaded = _TQPcxFileLoad(RefOf(out), SilentTarget(), 0, 0, 0);
            ASSERT_NE(loaded, nullptr);
            const size_t pixels = size_t(rowBytes) * c.height;
            EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(GlobalLock(loaded)) + 40 + 4 * entries,
                                     static_cast<uint8_t*>(GlobalLock(block)) + 40 + 4 * entries,
                                     pixels));
            GlobalUnlock(block);
            GlobalUnlock(loaded);
            GlobalFree(loaded);
            DataFileDelete(RefOf(out));
        }
        GlobalFree(block);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

}  // namespace
