// Scan-line expansion and row packing, a word or a vector at a time.
//
// Each routine gives the bytes of the per-pixel loop it stands for:
// - 8-bit lines and rows are copies.
// - A 1-bit source byte expands through a table of its eight bits as 0/1 bytes. Plane p of a
//   multi-plane line is the same table entry shifted left by p: each byte holds 0 or 1 and p
//   is at most 3, so no bit crosses into the next byte and the planes or together.
// - A 4-bit source byte spreads into two bytes, high nibble first, by shifts and masks.
// - Packing 1 and 4 bits gathers eight pixels into a word and squeezes them into one or four
//   bytes by a multiply or by shifts. That is exact only while every pixel fits its bit width,
//   as expanded pixels do; a word holding a wider value takes the per-pixel or instead, so any
//   input gives the same bytes.
// - 24-bit pixels move whole, in the form of the triples field (common/fast_forms.h): the
//   merge interleaves the three planes and the pack swaps red and blue, by shifts and masks
//   of words (scanline_triples.cpp) or SSE2 vectors (scanline_sse2.cpp), or by byte
//   shuffles (SSSE3, AVX2: scanline_shuffles.cpp); the AVX-512 merge by byte permutes of two
//   sources (scanline_shuffles.cpp), which can also write its rows past the cache.
// - The 4-bit unpack and pack also have SSE2 forms (scanline_sse2.cpp), in the form of the
//   nibbles field.
// Remainders too short for a word take the per-pixel loop. No store reaches beyond the bytes
// the per-pixel loop writes.
#include "bitmap/scanline_expand.h"

#include <stddef.h>
#include <string.h>

#include "bitmap/scanline_steps.h"
#include "common/fast_forms.h"
#include "common/word_access.h"

namespace {

// The eight bits of every byte value, most significant first, as bytes of 0 or 1.
struct BitSpreadTable {
    alignas(8) uint8_t bytes[256][8];
};

constexpr BitSpreadTable MakeBitSpreadTable() {
    BitSpreadTable table{};
    for (int value = 0; value < 256; ++value) {
        for (int k = 0; k < 8; ++k) {
            table.bytes[value][k] = static_cast<uint8_t>((value >> (7 - k)) & 1);
        }
    }
    return table;
}

constexpr BitSpreadTable kBitSpread = MakeBitSpreadTable();

// The table entry in native byte order: shifting it keeps each byte in its place.
inline uint64_t SpreadBits(uint8_t value) {
    uint64_t v;
    memcpy(&v, kBitSpread.bytes[value], sizeof v);
    return v;
}

constexpr uint64_t kLowBitOfEachByte = UINT64_C(0x0101010101010101);
constexpr uint64_t kHighNibbleOfEachByte = UINT64_C(0xF0F0F0F0F0F0F0F0);

// The per-pixel packing steps, for remainders and for words holding wider values.
inline void PackPixel1(uint8_t* row, const uint8_t* pixels, size_t i) {
    row[i / 8] = static_cast<uint8_t>(row[i / 8] | (pixels[i] << (7 - i % 8)));
}

void UnpackBits1(uint8_t* pixels, const uint8_t* line, size_t bytes) {
    for (size_t j = 0; j < bytes; ++j) memcpy(pixels + 8 * j, kBitSpread.bytes[line[j]], 8);
}

// Four source bytes b0..b3 become b0>>4, b0&15, b1>>4, ... : the bytes move into 16-bit lanes,
// then each lane's high nibble drops to its low byte and its low nibble rises to its high one.
inline uint64_t SpreadNibbles(uint32_t fourBytes) {
    uint64_t t = fourBytes;
    t = (t | t << 16) & UINT64_C(0x0000FFFF0000FFFF);
    t = (t | t << 8) & UINT64_C(0x00FF00FF00FF00FF);
    return ((t >> 4) & UINT64_C(0x000F000F000F000F)) | ((t & UINT64_C(0x000F000F000F000F)) << 8);
}

void UnpackBits4([[maybe_unused]] int32_t form, uint8_t* pixels, const uint8_t* line,
                 size_t bytes) {
    size_t j = 0;
#if defined(FAST_FORMS_SSE2)
    if (form >= FORM_SSE2) j = UnpackBits4Sse2Steps(pixels, line, bytes);
#endif
    for (; j + 4 <= bytes; j += 4) Store64(pixels + 2 * j, SpreadNibbles(Load32(line + j)));
    for (; j < bytes; ++j) {
        pixels[2 * j] = static_cast<uint8_t>(line[j] >> 4);
        pixels[2 * j + 1] = static_cast<uint8_t>(line[j] & 0x0F);
    }
}

template <uint32_t Planes>
void MergeBitPlanes(uint8_t* pixels, const uint8_t* line, size_t bytes) {
    for (size_t j = 0; j < bytes; ++j) {
        uint64_t v = SpreadBits(line[j]);
        if (Planes > 1) v |= SpreadBits(line[bytes + j]) << 1;
        if (Planes > 2) v |= SpreadBits(line[2 * bytes + j]) << 2;
        if (Planes > 3) v |= SpreadBits(line[3 * bytes + j]) << 3;
        memcpy(pixels + 8 * j, &v, sizeof v);
    }
}

constexpr uint64_t kLowBytes = UINT64_C(0x00FF00FF00FF00FF);
constexpr uint64_t kLowHalves = UINT64_C(0x0000FFFF0000FFFF);

// Eight 0/1 bytes into one byte, pixel 0 the most significant bit: the multiply moves the bit
// of byte k to bit 63 - k, and no two partial products meet or carry into the top byte.
void PackBits1(uint8_t* row, const uint8_t* pixels, size_t width) {
    size_t i = 0;
    for (; i + 8 <= width; i += 8) {
        const uint64_t x = Load64(pixels + i);
        if ((x & ~kLowBitOfEachByte) == 0) {
            row[i / 8] = static_cast<uint8_t>(
                row[i / 8] | static_cast<uint8_t>((x * UINT64_C(0x8040201008040201)) >> 56));
        } else {
            for (size_t k = i; k < i + 8; ++k) PackPixel1(row, pixels, k);
        }
    }
    for (; i < width; ++i) PackPixel1(row, pixels, i);
}

// Pairs of nibble pixels into bytes: in each 16-bit lane the even pixel rises four bits and
// the odd one drops from the high byte; then the lanes' low bytes close up.
inline uint32_t PackEightNibbles(uint64_t x) {
    uint64_t t = ((x << 4) | (x >> 8)) & kLowBytes;
    t = (t | t >> 8) & kLowHalves;
    return static_cast<uint32_t>(t | t >> 16);
}

void PackBits4([[maybe_unused]] int32_t form, uint8_t* row, const uint8_t* pixels, size_t width) {
    size_t i = 0;
#if defined(FAST_FORMS_SSE2)
    if (form >= FORM_SSE2) i = PackBits4Sse2Steps(row, pixels, width);
#endif
    for (; i + 8 <= width; i += 8) {
        const uint64_t x = Load64(pixels + i);
        if ((x & kHighNibbleOfEachByte) == 0) {
            Store32(row + i / 2, Load32(row + i / 2) | PackEightNibbles(x));
        } else {
            for (size_t k = i; k < i + 8; ++k) PackPixel4(row, pixels, k);
        }
    }
    for (; i < width; ++i) PackPixel4(row, pixels, i);
}

// The three plane lines of a 24-bit scan line as red, green, blue triples.
void MergePlaneTriples(int32_t form, uint8_t* pixels, const uint8_t* line, size_t bytesPerLine) {
    MergeTriples(form, pixels, line, line + bytesPerLine, line + 2 * bytesPerLine, bytesPerLine,
                 false);
}

void Unpack(const FastForms& forms, uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine,
            uint32_t planes, uint32_t bits) {
    if (planes != 1) return;
    switch (bits) {
        case 1:
            UnpackBits1(pixels, line, bytesPerLine);
            break;
        case 4:
            UnpackBits4(forms.nibbles, pixels, line, bytesPerLine);
            break;
        case 8:
            memcpy(pixels, line, bytesPerLine);
            break;
        default:
            break;
    }
}

void Merge(const FastForms& forms, uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine,
           uint32_t planes, uint32_t bits) {
    if (bits == 8 && planes == 3) {
        MergePlaneTriples(forms.triples, pixels, line, bytesPerLine);
        return;
    }
    if (bits != 1) return;
    switch (planes) {
        case 1:
            MergeBitPlanes<1>(pixels, line, bytesPerLine);
            break;
        case 2:
            MergeBitPlanes<2>(pixels, line, bytesPerLine);
            break;
        case 3:
            MergeBitPlanes<3>(pixels, line, bytesPerLine);
            break;
        case 4:
            MergeBitPlanes<4>(pixels, line, bytesPerLine);
            break;
        default:
            break;
    }
}

void Pack(const FastForms& forms, uint8_t* row, const uint8_t* pixels, uint32_t width,
          uint32_t bits) {
    switch (bits) {
        case 1:
            PackBits1(row, pixels, width);
            break;
        case 4:
            PackBits4(forms.nibbles, row, pixels, width);
            break;
        case 8:
            memcpy(row, pixels, width);
            break;
        case 24:
            PackTriples(forms.triples, row, pixels, width);
            break;
        default:
            break;
    }
}

// The first width pixels of the three plane lines straight into a row, blue, green, red: the
// interleave of the planes taken the other way round.
void CopyTriples(const FastForms& forms, uint8_t* row, const uint8_t* line, uint32_t bytesPerLine,
                 uint32_t width, bool streamed) {
    if (width > bytesPerLine) return;
    MergeTriples(forms.triples, row, line + 2 * size_t{bytesPerLine}, line + bytesPerLine, line,
                 width, streamed);
}

}  // namespace

void UnpackPlaneLine(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine, uint32_t planes,
                     uint32_t bits) {
    Unpack(ChosenForms(), pixels, line, bytesPerLine, planes, bits);
}

void UnpackPlaneLineInForm(int32_t form, uint8_t* pixels, const uint8_t* line,
                           uint32_t bytesPerLine, uint32_t planes, uint32_t bits) {
    Unpack(FormsWithin(form), pixels, line, bytesPerLine, planes, bits);
}

void MergePlaneLines(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine, uint32_t planes,
                     uint32_t bits) {
    Merge(ChosenForms(), pixels, line, bytesPerLine, planes, bits);
}

void MergePlaneLinesInForm(int32_t form, uint8_t* pixels, const uint8_t* line,
                           uint32_t bytesPerLine, uint32_t planes, uint32_t bits) {
    Merge(FormsWithin(form), pixels, line, bytesPerLine, planes, bits);
}

void PackBitmapRow(uint8_t* row, const uint8_t* pixels, uint32_t width, uint32_t bits) {
    Pack(ChosenForms(), row, pixels, width, bits);
}

void PackBitmapRowInForm(int32_t form, uint8_t* row, const uint8_t* pixels, uint32_t width,
                         uint32_t bits) {
    Pack(FormsWithin(form), row, pixels, width, bits);
}

void CopyTriplePlanesToRow(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine,
                           uint32_t width) {
    CopyTriples(ChosenForms(), row, line, bytesPerLine, width, false);
}

void CopyTriplePlanesToRowInForm(int32_t form, uint8_t* row, const uint8_t* line,
                                 uint32_t bytesPerLine, uint32_t width) {
    CopyTriples(FormsWithin(form), row, line, bytesPerLine, width, false);
}

void StreamTriplePlanesToRow(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine,
                             uint32_t width) {
    CopyTriples(ChosenForms(), row, line, bytesPerLine, width, true);
}

void StreamTriplePlanesToRowInForm(int32_t form, uint8_t* row, const uint8_t* line,
                                   uint32_t bytesPerLine, uint32_t width) {
    CopyTriples(FormsWithin(form), row, line, bytesPerLine, width, true);
}

// Expanding a single plane line and packing it again gives back its first width x bits
// bits: a copy of the whole bytes, then the last byte with the bits beyond width cleared.
void CopyPlaneLineToRow(uint8_t* row, const uint8_t* line, uint32_t width, uint32_t bits) {
    if (bits != 1 && bits != 4 && bits != 8) return;
    const uint64_t rowBits = uint64_t{width} * bits;
    const size_t whole = static_cast<size_t>(rowBits / 8);
    const uint32_t rest = static_cast<uint32_t>(rowBits % 8);
    memcpy(row, line, whole);
    if (rest != 0) row[whole] = static_cast<uint8_t>(line[whole] & (0xFF00u >> rest));
}
