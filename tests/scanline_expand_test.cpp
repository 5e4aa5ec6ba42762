// Scan-line expansion and row packing: the worked cases, the layouts that do nothing, and
// the fast routines against the plain per-pixel loops on many lines.
#include "bitmap/scanline_expand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "bitmap/scanline_quads.h"
#include "bitmap/scanline_split.h"
#include "common/checked_size.h"
#include "common/fast_forms.h"
#include "tests/reference/forms_to_check.h"
#include "tests/reference/plain_codec.h"

namespace {

// Runs the expansion, packing, copying and splitting routines on small worked lines with known
// results, then on many generated lines where a plain per-pixel routine gives the expected bytes.
// Output goes into Guarded buffers, so a test can compare the data and also see a write outside
// it, while generated input sits in ExactInput allocations. The usual path is line bytes to one
// value per pixel to a bitmap row; the copy routines go from line to row directly and must give
// the same row. The later checks take a form number and repeat this for each form of a routine
// group. They share one random generator and one running seed, so the order of the checks decides
// which data each sees.
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA7;

// Output bytes with guard bytes on both sides, to show nothing is written outside.
struct Guarded {
    // The spare 64 bytes let the data move up by as much as 63 for alignment. The lead is then at
    // most 32 + 63 = 95 bytes, and of the 128 extra bytes at least 33 remain as the guard after
    // the data.
    std::vector<uint8_t> bytes;
    size_t size;
    size_t lead;  // guard bytes before the data

    // With at, the data starts at bytes past a 64-byte boundary (at below 64).
    Guarded(size_t n, uint8_t fill, size_t at = SIZE_MAX)
        : bytes(n + 2 * kGuard + 64, fill), size(n), lead(kGuard) {
        // SIZE_MAX means no particular alignment, and the data then follows the first 32 guard
        // bytes.
        if (at != SIZE_MAX) {
            // The unsigned subtraction may wrap, and the mask turns it into the forward distance
            // to the wanted offset. If the data would start 16 past a boundary and at is 5, (5 -
            // 16) & 63 is 53, and 16 + 53 = 69 is 5 past the next boundary. The distance belongs
            // to this allocation, so a copied Guarded need not keep the alignment.
            lead += (at - reinterpret_cast<uintptr_t>(bytes.data() + kGuard)) & 63;
        }
        // The whole vector was first set to fill; both sides are overwritten here, once lead is
        // final. The bytes skipped for alignment thus become guard bytes too.
        std::fill(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(lead), kGuardByte);
        std::fill(bytes.begin() + static_cast<ptrdiff_t>(lead + n), bytes.end(), kGuardByte);
    }
    uint8_t* data() { return bytes.data() + lead; }
    // Returns a copy of the data without its guards, so two buffers with different leads can still
    // be compared as vectors.
    std::vector<uint8_t> Inside() const {
        const auto from = bytes.begin() + static_cast<ptrdiff_t>(lead);
        return std::vector<uint8_t>(from, from + static_cast<ptrdiff_t>(size));
    }
    // A stray write of 0xA7 itself would go unseen, which is why the buffers are filled with other
    // values and the data is varied.
    bool GuardsIntact() const {
        auto intact = [](uint8_t b) { return b == kGuardByte; };
        const auto end = bytes.begin() + static_cast<ptrdiff_t>(lead + size);
        return std::all_of(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(lead), intact) &&
               std::all_of(end, bytes.end(), intact);
    }
};

// Input bytes in an allocation of exactly their length, so a read past them is caught by
// the address sanitizer.
struct ExactInput {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;

    // An empty vector gives a zero-length array: the pointer may be passed on but not read, which
    // suits lines of 0 bytes.
    explicit ExactInput(const std::vector<uint8_t>& from)
        : bytes(new uint8_t[from.size()]), size(from.size()) {
        std::copy(from.begin(), from.end(), bytes.get());
    }
    const uint8_t* data() const { return bytes.get(); }
};

// Lets a braced list stand inside EXPECT_EQ: the call's parentheses keep its commas from splitting
// the macro's arguments.
std::vector<uint8_t> RowOf(std::initializer_list<uint8_t> bytes) {
    return bytes;
}

// The highest bit is the leftmost pixel: 0xA5 is 10100101 and 0xC0 is 11000000, so the 16 pixels
// start 1 0 1 0 0 1 0 1 1 1.
TEST(ScanlineExpand, OneBitLineKeepsItsBitsUpToWidth) {
    const uint8_t line[2] = {0xA5, 0xC0};
    Guarded pixels(16, 0x55);
    UnpackPlaneLine(pixels.data(), line, 2, 1, 1);
    EXPECT_EQ(pixels.Inside(), RowOf({1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(pixels.GuardsIntact());

    // Ten 1-bit pixels need two bytes, and the row is rounded up to four. The row starts at zero
    // because the last two bytes are expected to be zero.
    Guarded row(static_cast<size_t>(BitmapRowBytes(10, 1)), 0);
    PackBitmapRow(row.data(), pixels.data(), 10, 1);
    EXPECT_EQ(row.Inside(), RowOf({0xA5, 0xC0, 0, 0}));
    EXPECT_TRUE(row.GuardsIntact());

    // Set bits beyond the width are not packed, nor copied.
    const uint8_t full[2] = {0xA5, 0xFF};
    for (auto copy : {false, true}) {
        Guarded out(4, 0);
        if (copy) {
            CopyPlaneLineToRow(out.data(), full, 10, 1);
        } else {
            // Expanding 0xFF sets pixels 8 to 15, but a width of 10 takes just pixels 8 and 9 from
            // that byte, giving 0xC0. The direct copy has to mask the byte to reach the same
            // result.
            UnpackPlaneLine(pixels.data(), full, 2, 1, 1);
            PackBitmapRow(out.data(), pixels.data(), 10, 1);
        }
        EXPECT_EQ(out.Inside(), RowOf({0xA5, 0xC0, 0, 0})) << "copy " << copy;
        EXPECT_TRUE(out.GuardsIntact());
    }
}

TEST(ScanlineExpand, FourBitByteSplitsIntoNibbles) {
    const uint8_t line[1] = {0x3C};
    Guarded pixels(2, 0x55);
    UnpackPlaneLine(pixels.data(), line, 1, 1, 4);
    // The high nibble is the left pixel: 0x3C gives 3, then 12. Packing the two must rebuild the
    // same byte.
    EXPECT_EQ(pixels.Inside(), RowOf({3, 12}));
    EXPECT_TRUE(pixels.GuardsIntact());

    Guarded row(4, 0);
    PackBitmapRow(row.data(), pixels.data(), 2, 4);
    EXPECT_EQ(row.Inside(), RowOf({0x3C, 0, 0, 0}));
    EXPECT_TRUE(row.GuardsIntact());

    // An odd width keeps only the high nibble of the last byte.
    const uint8_t two[2] = {0x3C, 0x9F};
    Guarded copied(4, 0);
    // Three pixels are 12 bits: all of 0x3C and the 9 of 0x9F. The F belongs to a fourth pixel, so
    // the last byte must be 0x90.
    CopyPlaneLineToRow(copied.data(), two, 3, 4);
    EXPECT_EQ(copied.Inside(), RowOf({0x3C, 0x90, 0, 0}));
    EXPECT_TRUE(copied.GuardsIntact());
}

TEST(ScanlineExpand, FourBitPlanesMakeColourIndices) {
    // One byte for each of four planes, lowest index bit first. The top bit is set in planes 0, 2
    // and 3, so the first pixel is 1 + 4 + 8 = 13 and the other seven are 0.
    const uint8_t line[4] = {0x80, 0x00, 0x80, 0x80};
    Guarded pixels(8, 0x55);
    MergePlaneLines(pixels.data(), line, 1, 4, 1);
    EXPECT_EQ(pixels.Inside(), RowOf({13, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(pixels.GuardsIntact());

    Guarded row(4, 0);
    PackBitmapRow(row.data(), pixels.data(), 8, 4);
    // Index 13 is 0xD and, as the left pixel, goes into the high nibble.
    EXPECT_EQ(row.Inside(), RowOf({0xD0, 0, 0, 0}));
    EXPECT_TRUE(row.GuardsIntact());
}

TEST(ScanlineExpand, ThreePlanesBecomeBlueGreenRed) {
    const uint8_t r0 = 0x11, r1 = 0x12, g0 = 0x21, g1 = 0x22, b0 = 0x31, b1 = 0x32;
    const uint8_t line[6] = {r0, r1, g0, g1, b0, b1};
    Guarded pixels(6, 0x55);
    MergePlaneLines(pixels.data(), line, 2, 3, 8);
    // The merged pixels keep the plane order red, green, blue. The swap to the bitmap's blue,
    // green, red happens in the packing step, so a change to either order must be matched in the
    // other.
    EXPECT_EQ(pixels.Inside(), RowOf({r0, g0, b0, r1, g1, b1}));
    EXPECT_TRUE(pixels.GuardsIntact());

    // Two pixels take 6 bytes, rounded up to a row of 8, so the last two bytes are padding.
    Guarded row(static_cast<size_t>(BitmapRowBytes(2, 24)), 0);
    PackBitmapRow(row.data(), pixels.data(), 2, 24);
    EXPECT_EQ(row.Inside(), RowOf({b0, g0, r0, b1, g1, r1, 0, 0}));
    EXPECT_TRUE(row.GuardsIntact());
}

TEST(ScanlineExpand, EightBitRowTakesOnlyWidthPixels) {
    const uint8_t line[4] = {7, 8, 9, 10};
    Guarded pixels(4, 0x55);
    UnpackPlaneLine(pixels.data(), line, 4, 1, 8);
    EXPECT_EQ(pixels.Inside(), RowOf({7, 8, 9, 10}));

    for (auto copy : {false, true}) {
        Guarded row(4, 0xEE);  // not zero, to show the fourth byte is left alone
        if (copy) {
            CopyPlaneLineToRow(row.data(), line, 3, 8);
        } else {
            PackBitmapRow(row.data(), pixels.data(), 3, 8);
        }
        // The bytes must be stored and not ored into the row: 0xEE | 7 would give 0xEF instead of
        // 7.
        EXPECT_EQ(row.Inside(), RowOf({7, 8, 9, 0xEE})) << "copy " << copy;
        EXPECT_TRUE(row.GuardsIntact());
    }
}

TEST(ScanlineExpand, OtherLayoutsDoNothing) {
    // Sixteen bytes are enough for the largest plane count listed below, 8 planes of 2 bytes each.
    const uint8_t line[16] = {0xFF, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    struct Layout {
        uint32_t planes, bits;
    };
    // The layouts left out here, one plane of 1, 4 or 8 bits, are those the unpack routines do
    // expand.
    const Layout unpackNothing[] = {{0, 1}, {2, 1}, {3, 8},  {4, 4}, {1, 2},
                                    {1, 0}, {1, 3}, {1, 24}, {1, 16}};
    // Absent from this list are one to four planes of 1 bit and three planes of 8 bits, which the
    // merge routines handle. One plane of 8 bits is a layout for unpacking, so the merge must
    // ignore it.
    const Layout mergeNothing[] = {{0, 1}, {5, 1}, {8, 1},  {1, 8}, {2, 8}, {4, 8},
                                   {3, 4}, {4, 4}, {3, 24}, {4, 2}, {3, 0}};
    using Expand = void (*)(uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t);
    // Pairs each routine with its own list of refused layouts. The plain routines are listed as
    // well, since they serve as the standard for later tests and must refuse the same layouts.
    struct Routine {
        const char* name;
        Expand expand;
        const Layout* layouts;
        size_t count;
    };
    const Routine routines[] = {
        {"UnpackPlaneLine", UnpackPlaneLine, unpackNothing, std::size(unpackNothing)},
        {"PlainUnpackPlaneLine", PlainUnpackPlaneLine, unpackNothing, std::size(unpackNothing)},
        {"MergePlaneLines", MergePlaneLines, mergeNothing, std::size(mergeNothing)},
        {"PlainMergePlaneLines", PlainMergePlaneLines, mergeNothing, std::size(mergeNothing)},
    };
    for (const Routine& routine : routines) {
        for (size_t i = 0; i < routine.count; ++i) {
            const Layout& l = routine.layouts[i];
            // A fresh buffer for each layout, so a write made for one cannot hide or be blamed on
            // another.
            Guarded pixels(2 * 8 * 5, 0x55);
            routine.expand(pixels.data(), line, 2, l.planes, l.bits);
            // The expected value is an untouched buffer with the same fill, so even a write of
            // zeros would show.
            EXPECT_EQ(pixels.Inside(), Guarded(2 * 8 * 5, 0x55).Inside())
                << routine.name << " planes " << l.planes << " bits " << l.bits;
            EXPECT_TRUE(pixels.GuardsIntact());
        }
    }

    const uint8_t pixels[16] = {1, 0, 1, 1, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    using Pack = void (*)(uint8_t*, const uint8_t*, uint32_t, uint32_t);
    for (Pack pack : {Pack{PackBitmapRow}, Pack{PlainPackBitmapRow}, Pack{CopyPlaneLineToRow}}) {
        // 24 is not in this shared list because the packing routines accept it; the single-plane
        // copy is tried with 24 separately below.
        for (uint32_t bits : {0u, 2u, 3u, 16u, 32u}) {
            Guarded row(16, 0);
            pack(row.data(), pixels, 5, bits);
            EXPECT_EQ(row.Inside(), std::vector<uint8_t>(16, 0)) << "bits " << bits;
            EXPECT_TRUE(row.GuardsIntact());
        }
    }
    // Copying serves only the single-plane layouts; the triple copy only widths the plane
    // lines hold.
    Guarded row(16, 0);
    CopyPlaneLineToRow(row.data(), pixels, 5, 24);
    // Plane lines of 4 bytes hold 4 pixels, so a width of 5 is refused as a whole and not cut to
    // 4.
    CopyTriplePlanesToRow(row.data(), pixels, 4, 5);
    EXPECT_EQ(row.Inside(), std::vector<uint8_t>(16, 0));
    EXPECT_TRUE(row.GuardsIntact());
}

// Line data of the kinds that reach the routines.
enum class Kind { kRandom, kRuns, kAlternating, kAllOnes };

// Seeds its own generator on each call, so the bytes do not depend on earlier calls. A length of 0
// gives an empty vector for every kind.
std::vector<uint8_t> MakeBytes(Kind kind, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    switch (kind) {
        case Kind::kRandom:
            for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
            break;
        case Kind::kRuns: {
            size_t i = 0;
            while (i < n) {
                // About one run in four may reach 300 bytes, and the others stay at 20 or less.
                // The 1 added makes the loop advance each time, and the limit n - i ends the last
                // run exactly at the end of the line.
                const size_t run = std::min<size_t>(1 + rng() % (rng() % 4 == 0 ? 300 : 20), n - i);
                std::fill_n(out.begin() + static_cast<ptrdiff_t>(i), run,
                            static_cast<uint8_t>(rng()));
                i += run;
            }
            break;
        }
        case Kind::kAlternating: {
            const uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
            for (size_t i = 0; i < n; ++i) out[i] = i % 2 == 0 ? a : b;
            break;
        }
        case Kind::kAllOnes:
            std::fill(out.begin(), out.end(), uint8_t{0xFF});
            break;
    }
    return out;
}

// The loops go over this array and not the enum, so a new Kind is tested only once it is added
// here. It also needs a case in MakeBytes, where the bytes would otherwise stay zero.
const Kind kKinds[] = {Kind::kRandom, Kind::kRuns, Kind::kAlternating, Kind::kAllOnes};

// bitsPerPixel counts the bits in one plane, while packBits is the depth of the finished row: four
// planes of 1 bit give 4, three planes of 8 bits give 24.
struct PcxLayout {
    uint32_t bitsPerPixel, planes, packBits;
};
const PcxLayout kLayouts[] = {{1, 1, 1}, {4, 1, 4}, {8, 1, 8}, {1, 4, 4}, {8, 3, 24}};

// Line lengths: every one up to 70, and a few large ones.
std::vector<uint32_t> LineLengths() {
    std::vector<uint32_t> lengths;
    // Length 0 checks that an empty line writes nothing. Going to 70 covers every remainder after
    // one 32-byte block and reaches past a second.
    for (uint32_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (uint32_t n : {255u, 1000u, 4001u, 65535u}) lengths.push_back(n);
    return lengths;
}

// Every width the expanded line holds for short lines; for long ones, the widths near the
// ends and a few between.
std::vector<uint32_t> WidthsUpTo(uint32_t most, std::mt19937& rng) {
    std::vector<uint32_t> widths;
    // Lines of up to 70 bytes expand to at most 560 pixels, or 561 with the extra width CheckQuads
    // asks for, so they get every width. Raising the short lengths means raising this limit too.
    if (most <= 600) {
        for (uint32_t w = 0; w <= most; ++w) widths.push_back(w);
        return widths;
    }
    // Long lines get 40 widths from the bottom, 41 from the top including most itself, and 8
    // random ones. The random draws advance the caller's generator, and a width may come up twice.
    for (uint32_t w = 0; w < 40; ++w) widths.push_back(w);
    for (uint32_t w = most - 40; w <= most; ++w) widths.push_back(w);
    for (int i = 0; i < 8; ++i) widths.push_back(static_cast<uint32_t>(rng() % most));
    return widths;
}

// Expanded indexed pixels take a whole byte at any depth below 24; a 24-bit pixel takes three.
uint32_t PixelBytesPerPixel(uint32_t packBits) {
    return packBits == 24 ? 3 : 1;
}

// Expanded pixels a line of the layout yields.
uint32_t PixelsOf(const PcxLayout& l, uint32_t bytesPerLine) {
    // With three planes each byte of one plane line is a pixel. Otherwise a byte holds 8 /
    // bitsPerPixel pixels: 4001 bytes at 4 bits give 8002. Four planes do not multiply the count,
    // because they add bits to the same pixels.
    return l.planes == 3 ? bytesPerLine : bytesPerLine * 8 / l.bitsPerPixel;
}

void Expand(bool plain, const PcxLayout& l, uint8_t* pixels, const uint8_t* line,
            uint32_t bytesPerLine) {
    // One plane is unpacked and several are merged, so one call serves all of kLayouts for both
    // the fast and the plain routine.
    if (l.planes == 1) {
        (plain ? PlainUnpackPlaneLine : UnpackPlaneLine)(pixels, line, bytesPerLine, 1,
                                                         l.bitsPerPixel);
    } else {
        (plain ? PlainMergePlaneLines : MergePlaneLines)(pixels, line, bytesPerLine, l.planes,
                                                         l.bitsPerPixel);
    }
}

TEST(ScanlineExpand, FastEqualsPlainForEveryLayout) {
    std::mt19937 rng(7);
    uint32_t seed = 1;
    for (const PcxLayout& l : kLayouts) {
        for (uint32_t bytesPerLine : LineLengths()) {
            for (Kind kind : kKinds) {
                SCOPED_TRACE(testing::Message()
                             << "layout " << l.bitsPerPixel << "x" << l.planes << " bytes "
                             << bytesPerLine << " kind " << static_cast<int>(kind));
                const ExactInput line(MakeBytes(kind, size_t{bytesPerLine} * l.planes, seed++));
                const uint32_t pixelCount = PixelsOf(l, bytesPerLine);
                // The buffers are sized for exactly the expanded pixels, so writing even one pixel
                // more lands on the guard bytes.
                const size_t pixelBytes = size_t{pixelCount} * PixelBytesPerPixel(l.packBits);

                Guarded fastPixels(pixelBytes, 0x5A);
                Guarded plainPixels(pixelBytes, 0x5A);
                Expand(false, l, fastPixels.data(), line.data(), bytesPerLine);
                Expand(true, l, plainPixels.data(), line.data(), bytesPerLine);
                ASSERT_EQ(fastPixels.Inside(), plainPixels.Inside());
                ASSERT_TRUE(fastPixels.GuardsIntact());
                // Both packers read the plain result from an exact-length allocation. Packing is
                // thus judged on its own input, and a read past the last pixel can be caught.
                const ExactInput pixels(plainPixels.Inside());

                for (uint32_t width : WidthsUpTo(pixelCount, rng)) {
                    const auto rowBytes = static_cast<size_t>(BitmapRowBytes(
                        static_cast<int32_t>(width), static_cast<int32_t>(l.packBits)));
                    // Rows start at zero so that padding and unused low bits compare as zero in
                    // the packed rows and in the copies.
                    Guarded fastRow(rowBytes, 0);
                    Guarded plainRow(rowBytes, 0);
                    PackBitmapRow(fastRow.data(), pixels.data(), width, l.packBits);
                    PlainPackBitmapRow(plainRow.data(), pixels.data(), width, l.packBits);
                    ASSERT_EQ(fastRow.Inside(), plainRow.Inside()) << "width " << width;
                    ASSERT_TRUE(fastRow.GuardsIntact()) << "width " << width;
                    Guarded copied(rowBytes, 0);
                    if (l.planes == 1) {
                        CopyPlaneLineToRow(copied.data(), line.data(), width, l.packBits);
                    } else if (l.planes == 3) {
                        CopyTriplePlanesToRow(copied.data(), line.data(), bytesPerLine, width);
                    } else {
                        // The remaining layout has four planes. This copy and the triple copy need
                        // bytesPerLine to find where each plane starts; the single-plane copy
                        // needs only the width.
                        CopyFourPlanesToRow(copied.data(), line.data(), bytesPerLine, width);
                    }
                    // The copy never sees the expanded pixels, so this shows that the short way
                    // from line to row equals expanding and then packing.
                    ASSERT_EQ(copied.Inside(), plainRow.Inside()) << "copy, width " << width;
                    ASSERT_TRUE(copied.GuardsIntact()) << "copy, width " << width;
                }
            }
        }
    }
}

TEST(ScanlineExpand, FastMergeEqualsPlainForOneToFourBitPlanes) {
    uint32_t seed = 100;
    // Planes 1 to 3 of 1 bit are not in kLayouts, so they are compared here; four planes are
    // repeated with other data.
    for (uint32_t planes = 1; planes <= 4; ++planes) {
        for (uint32_t bytesPerLine : LineLengths()) {
            for (Kind kind : kKinds) {
                SCOPED_TRACE(testing::Message() << "planes " << planes << " bytes " << bytesPerLine
                                                << " kind " << static_cast<int>(kind));
                const ExactInput line(MakeBytes(kind, size_t{bytesPerLine} * planes, seed++));
                // The output is 8 pixels per plane byte whatever the plane count, since more
                // planes only widen the index in each pixel.
                Guarded fast(size_t{bytesPerLine} * 8, 0x5A);
                Guarded plain(size_t{bytesPerLine} * 8, 0x5A);
                MergePlaneLines(fast.data(), line.data(), bytesPerLine, planes, 1);
                PlainMergePlaneLines(plain.data(), line.data(), bytesPerLine, planes, 1);
                ASSERT_EQ(fast.Inside(), plain.Inside());
                ASSERT_TRUE(fast.GuardsIntact());
            }
        }
    }
}

// Pixels of any value, not only those expansion gives, and rows that are not zero: packing
// still ors exactly what the plain loop ors.
TEST(ScanlineExpand, FastPackEqualsPlainOnAnyPixelsAndRows) {
    std::mt19937 rng(11);
    uint32_t seed = 1000;
    for (uint32_t bits : {1u, 4u, 8u, 24u}) {
        for (uint32_t width = 0; width <= 300; ++width) {
            for (Kind kind : kKinds) {
                SCOPED_TRACE(testing::Message() << "bits " << bits << " width " << width << " kind "
                                                << static_cast<int>(kind));
                std::vector<uint8_t> values =
                    MakeBytes(kind, size_t{width} * PixelBytesPerPixel(bits), seed++);
                // Mostly valid pixels with an occasional wide one, to mix both paths.
                if (bits < 8 && kind == Kind::kRuns) {
                    for (uint8_t& v : values) {
                        // At 4 bits the mask is 15 and at 1 bit it is 1. About one value in 16
                        // keeps its full byte; the other kinds are left unmasked.
                        if (rng() % 16 != 0) v = static_cast<uint8_t>(v & ((1u << bits) - 1));
                    }
                }
                const ExactInput pixels(values);
                const size_t rowBytes = static_cast<size_t>(
                    BitmapRowBytes(static_cast<int32_t>(width), static_cast<int32_t>(bits)));
                // Both rows start with the same random bytes, so bits that one routine clears, ors
                // or leaves alone differently from the other show up as a difference.
                const std::vector<uint8_t> start = MakeBytes(Kind::kRandom, rowBytes, seed++);
                Guarded fast(rowBytes, 0), plain(rowBytes, 0);
                std::copy(start.begin(), start.end(), fast.data());
                std::copy(start.begin(), start.end(), plain.data());
                PackBitmapRow(fast.data(), pixels.data(), width, bits);
                PlainPackBitmapRow(plain.data(), pixels.data(), width, bits);
                ASSERT_EQ(fast.Inside(), plain.Inside());
                ASSERT_TRUE(fast.GuardsIntact());
            }
        }
    }
}

// Each group of fast routines in one of its forms against the plain loops. rng and seed give
// the data; a failure ends the check.

// check(line, bytesPerLine) on a line of planes plane lines of every length and kind.
template <class Check>
void ForEveryLine(uint32_t planes, uint32_t& seed, const Check& check) {
    for (uint32_t bytesPerLine : LineLengths()) {
        for (Kind kind : kKinds) {
            SCOPED_TRACE(testing::Message()
                         << "bytes " << bytesPerLine << " kind " << static_cast<int>(kind));
            // The seed is the caller's and moves on with each line, so the next check or form gets
            // other data.
            const ExactInput line(MakeBytes(kind, size_t{bytesPerLine} * planes, seed++));
            check(line, bytesPerLine);
            // A failed ASSERT inside check returns only from check. Without this test the loops
            // would go on and report the same fault for many more lines.
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// 24 bits: the merge, the pack and the copy (cached and streamed), at every line length and at
// every width.
void CheckTriples(int32_t form, std::mt19937& rng, uint32_t& seed) {
    ForEveryLine(3, seed, [&](const ExactInput& line, uint32_t bytesPerLine) {
        Guarded fastPixels(size_t{bytesPerLine} * 3, 0x5A);
        Guarded plainPixels(size_t{bytesPerLine} * 3, 0x5A);
        // The number selects one form for the merge, pack, copy and stream calls alike, so each
        // form is compared with the plain result.
        MergePlaneLinesInForm(form, fastPixels.data(), line.data(), bytesPerLine, 3, 8);
        PlainMergePlaneLines(plainPixels.data(), line.data(), bytesPerLine, 3, 8);
        ASSERT_EQ(fastPixels.Inside(), plainPixels.Inside());
        ASSERT_TRUE(fastPixels.GuardsIntact());

        // The plain pixels feed the packers, while the copy and the stream below start again from
        // the plane lines. All three must end in the same plainRow.
        const ExactInput pixels(plainPixels.Inside());
        for (uint32_t width : WidthsUpTo(bytesPerLine, rng)) {
            const auto rowBytes =
                static_cast<size_t>(BitmapRowBytes(static_cast<int32_t>(width), 24));
            Guarded fastRow(rowBytes, 0), plainRow(rowBytes, 0);
            PackBitmapRowInForm(form, fastRow.data(), pixels.data(), width, 24);
            PlainPackBitmapRow(plainRow.data(), pixels.data(), width, 24);
            ASSERT_EQ(fastRow.Inside(), plainRow.Inside()) << "width " << width;
            ASSERT_TRUE(fastRow.GuardsIntact()) << "width " << width;
            Guarded copied(rowBytes, 0);
            CopyTriplePlanesToRowInForm(form, copied.data(), line.data(), bytesPerLine, width);
            ASSERT_EQ(copied.Inside(), plainRow.Inside()) << "copy, width " << width;
            ASSERT_TRUE(copied.GuardsIntact()) << "copy, width " << width;
            // Streamed rows start anywhere in a 64-byte line.
            const size_t at = (size_t{width} * 7 + bytesPerLine) % 64;
            // Since 7 is odd, any 64 widths in a row give all 64 offsets. Width 10 with 20-byte
            // lines gives (70 + 20) % 64 = 26.
            Guarded streamed(rowBytes, 0, at);
            StreamTriplePlanesToRowInForm(form, streamed.data(), line.data(), bytesPerLine, width);
            ASSERT_EQ(streamed.Inside(), plainRow.Inside())
                << "streamed, width " << width << " at " << at;
            ASSERT_TRUE(streamed.GuardsIntact()) << "streamed, width " << width << " at " << at;
        }
    });
}

// The four-plane copy at every width the planes hold (the shuffle forms take whole blocks of
// 16 or 32 plane bytes, the table form the rest); wider than the planes hold, it writes nothing.
void CheckQuads(int32_t form, std::mt19937& rng, uint32_t& seed) {
    ForEveryLine(4, seed, [&](const ExactInput& line, uint32_t bytesPerLine) {
        std::vector<uint8_t> pixels(size_t{bytesPerLine} * 8);
        PlainMergePlaneLines(pixels.data(), line.data(), bytesPerLine, 4, 1);
        // The upper limit is one pixel more than the planes hold, so the refused case is tried on
        // every line.
        for (uint32_t width : WidthsUpTo(bytesPerLine * 8 + 1, rng)) {
            const auto rowBytes =
                static_cast<size_t>(BitmapRowBytes(static_cast<int32_t>(width), 4));
            Guarded copied(rowBytes, 0), plainRow(rowBytes, 0);
            // For the width that is too large, plainRow stays zero and so becomes the expected
            // result of writing nothing. Calling the plain packer there would read past the end of
            // pixels.
            if (width <= bytesPerLine * 8) {
                PlainPackBitmapRow(plainRow.data(), pixels.data(), width, 4);
            }
            CopyFourPlanesToRowInForm(form, copied.data(), line.data(), bytesPerLine, width);
            ASSERT_EQ(copied.Inside(), plainRow.Inside()) << "width " << width;
            ASSERT_TRUE(copied.GuardsIntact()) << "width " << width;
        }
    });
}

// The 4-bit unpack and pack: any source bytes, and pixels (an occasional one wider than 4
// bits) packed into rows that are not zero.
void CheckNibbles(int32_t form, std::mt19937& rng, uint32_t& seed) {
    ForEveryLine(1, seed, [&](const ExactInput& line, uint32_t bytesPerLine) {
        Guarded fastPixels(size_t{bytesPerLine} * 2, 0x5A);
        Guarded plainPixels(size_t{bytesPerLine} * 2, 0x5A);
        UnpackPlaneLineInForm(form, fastPixels.data(), line.data(), bytesPerLine, 1, 4);
        PlainUnpackPlaneLine(plainPixels.data(), line.data(), bytesPerLine, 1, 4);
        ASSERT_EQ(fastPixels.Inside(), plainPixels.Inside());
        ASSERT_TRUE(fastPixels.GuardsIntact());

        std::vector<uint8_t> values = plainPixels.Inside();
        for (uint8_t& v : values) {
            // Wide values are rare, about one in 64, so long stretches of ordinary pixels lie
            // between them and both kinds occur within one line.
            if (rng() % 64 == 0) v = static_cast<uint8_t>(rng());
        }
        const ExactInput pixels(values);
        // Only the full, even width of the line is packed here. Odd 4-bit widths are covered by
        // the tests that call PackBitmapRow without a form number.
        const uint32_t width = 2 * bytesPerLine;
        const auto rowBytes = static_cast<size_t>(BitmapRowBytes(static_cast<int32_t>(width), 4));
        // The random start is given to both rows, so the comparison includes how each pixel is
        // combined with the bits already there.
        const std::vector<uint8_t> start = MakeBytes(Kind::kRandom, rowBytes, seed++);
        Guarded fastRow(rowBytes, 0), plainRow(rowBytes, 0);
        std::copy(start.begin(), start.end(), fastRow.data());
        std::copy(start.begin(), start.end(), plainRow.data());
        PackBitmapRowInForm(form, fastRow.data(), pixels.data(), width, 4);
        PlainPackBitmapRow(plainRow.data(), pixels.data(), width, 4);
        ASSERT_EQ(fastRow.Inside(), plainRow.Inside());
        ASSERT_TRUE(fastRow.GuardsIntact());
    });
}

// The saver's split of a 24-bit row into plane lines, at every width up to the line length;
// the row is exactly its 3 x width bytes.
void CheckSplit(int32_t form, std::mt19937& rng, uint32_t& seed) {
    // Loops by itself instead of using ForEveryLine, because here the input length follows the
    // width and not the line length.
    for (uint32_t bytesPerLine : LineLengths()) {
        for (uint32_t width : WidthsUpTo(bytesPerLine, rng)) {
            SCOPED_TRACE(testing::Message() << "bytes " << bytesPerLine << " width " << width);
            const ExactInput row(MakeBytes(Kind::kRandom, size_t{width} * 3, seed++));
            // When width is less than bytesPerLine, each plane line has bytes beyond its pixels.
            // Both buffers begin with the same fill, so the two routines must treat those bytes
            // alike.
            Guarded fast(size_t{bytesPerLine} * 3, 0x5A), plain(size_t{bytesPerLine} * 3, 0x5A);
            SplitRgbRowInForm(form, fast.data(), row.data(), width, bytesPerLine);
            PlainSplitRgbRow(plain.data(), row.data(), width, bytesPerLine);
            ASSERT_EQ(fast.Inside(), plain.Inside());
            ASSERT_TRUE(fast.GuardsIntact());
        }
    }
}

// Every group of the expansion and the split, in every form this build and processor have
// (the coder's forms are checked line by line in rle_test).
TEST(ScanlineExpand, EveryFormEqualsPlain) {
    // Ties a group's field in FastForms to the check for its routines. The member pointer tells
    // FormsToCheck which group's forms to list, and each number listed is handed to check.
    struct FormCase {
        const char* routines;
        int32_t FastForms::*group;
        void (*check)(int32_t form, std::mt19937& rng, uint32_t& seed);
    };
    const FormCase cases[] = {
        {"MergePlaneLines, PackBitmapRow, CopyTriplePlanesToRow, StreamTriplePlanesToRow (24 bits)",
         &FastForms::triples, CheckTriples},
        {"CopyFourPlanesToRow", &FastForms::quads, CheckQuads},
        {"UnpackPlaneLine, PackBitmapRow (4 bits)", &FastForms::nibbles, CheckNibbles},
        {"SplitRgbRow", &FastForms::split, CheckSplit},
    };
    // Both are passed by reference through all cases and never reset, so adding or moving a case
    // changes the data of those after it. Each comparison has its own plain result, so none
    // depends on particular values.
    std::mt19937 rng(13);
    uint32_t seed = 5000;
    for (const FormCase& c : cases) {
        for (const int32_t form : FormsToCheck(c.group)) {
            SCOPED_TRACE(testing::Message() << c.routines << ", form " << form);
            c.check(form, rng, seed);
            // An ASSERT in a check function leaves only that function, so the test has to look for
            // the failure itself before going on to the next form.
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
