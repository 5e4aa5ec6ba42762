// Four 1-bit planes straight into a 4-bit bitmap row, for the 1-bit 4-plane layout: the same
// bytes as MergePlaneLines followed by PackBitmapRow(4 bits), without the pixel buffer.
#ifndef BITMAP_SCANLINE_QUADS_H
#define BITMAP_SCANLINE_QUADS_H

#include <stdint.h>

// Writes exactly what MergePlaneLines(pixels, line, bytesPerLine, 4, 1) followed by
// PackBitmapRow(row, pixels, width, 4) writes into a zero-filled row: the first
// (width + 1) / 2 bytes, the nibble after an odd width 0. Does nothing when width exceeds
// 8 x bytesPerLine.
void CopyFourPlanesToRow(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine, uint32_t width);

// Its forms: table, SSSE3, AVX2, AVX-512 with GFNI (common/fast_forms.h).

// CopyFourPlanesToRow in the form FormsWithin(form).quads names (common/fast_forms.h), for tests.
void CopyFourPlanesToRowInForm(int32_t form, uint8_t* row, const uint8_t* line,
                               uint32_t bytesPerLine, uint32_t width);

#endif  // BITMAP_SCANLINE_QUADS_H
