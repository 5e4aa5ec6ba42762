// Four 1-bit planes into a 4-bit row: the table form, any processor, and the choice of form.
//
// Plane byte j holds bit 7 - k of pixel 8j + k, and plane p gives bit p of the pixel's colour
// index; the row holds pixel 2m in the high nibble of byte m and pixel 2m + 1 in the low one.
// So plane byte j of every plane lands in row bytes 4j to 4j + 3: the table spreads the 8 bits
// of one byte to bit 0 of the 8 nibbles of a little-endian 32-bit word, in row order, and the
// four planes' words, shifted by p, are or-ed together.
#include "bitmap/scanline_quads.h"

#include <stddef.h>

#include <array>

#include "bitmap/scanline_quads_steps.h"
#include "common/fast_forms.h"
#include "common/word_access.h"

namespace {

constexpr std::array<uint32_t, 256> MakeSpreadTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            const uint32_t bit = (b >> (7 - k)) & 1;
            word |= bit << (8 * (k / 2) + (k % 2 == 0 ? 4 : 0));
        }
        table[b] = word;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kSpread = MakeSpreadTable();

inline uint32_t RowWord(const uint8_t* line, uint32_t bytesPerLine, size_t j) {
    return kSpread[line[j]] | kSpread[line[bytesPerLine + j]] << 1 |
           kSpread[line[2 * size_t{bytesPerLine} + j]] << 2 |
           kSpread[line[3 * size_t{bytesPerLine} + j]] << 3;
}

}  // namespace

void CopyFourPlanesTable(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine, size_t j,
                         uint32_t width) {
    const size_t whole = width / 8;
    for (; j < whole; ++j) Store32(row + 4 * j, RowWord(line, bytesPerLine, j));
    const uint32_t rest = width % 8;  // pixels of the last, partial plane byte
    if (rest == 0) return;
    const uint32_t word = RowWord(line, bytesPerLine, whole);
    for (uint32_t m = 0; m < (rest + 1) / 2; ++m) {
        uint8_t byte = static_cast<uint8_t>(word >> (8 * m));
        if (2 * m + 1 == rest) byte &= 0xF0;  // the pixel after an odd width
        row[4 * whole + m] = byte;
    }
}

namespace {

void CopyFourPlanes(int32_t chosen, uint8_t* row, const uint8_t* line, uint32_t bytesPerLine,
                    uint32_t width) {
    if (uint64_t{width} > uint64_t{bytesPerLine} * 8) return;
    size_t j = 0;
#if defined(FAST_FORMS_X86)
    if (chosen == FORM_AVX512) j = CopyFourPlanesAvx512Steps(row, line, bytesPerLine, width);
    if (chosen >= FORM_AVX2) j = CopyFourPlanesAvx2Steps(row, line, bytesPerLine, j, width);
    if (chosen >= FORM_SSSE3) j = CopyFourPlanesSsse3Steps(row, line, bytesPerLine, j, width);
#else
    (void)chosen;
#endif
    CopyFourPlanesTable(row, line, bytesPerLine, j, width);
}

}  // namespace

void CopyFourPlanesToRowInForm(int32_t form, uint8_t* row, const uint8_t* line,
                               uint32_t bytesPerLine, uint32_t width) {
    CopyFourPlanes(FormsWithin(form).quads, row, line, bytesPerLine, width);
}

void CopyFourPlanesToRow(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine, uint32_t width) {
    CopyFourPlanes(ChosenForms().quads, row, line, bytesPerLine, width);
}
