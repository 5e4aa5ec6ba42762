// A 24-bit bitmap row split into the red, green and blue plane lines of a PCX scan line, for
// the saver: the reverse of the three-plane merge and pack.
#ifndef BITMAP_SCANLINE_SPLIT_H
#define BITMAP_SCANLINE_SPLIT_H

#include <stdint.h>

// Plane bytes c, bytesPerLine + c and 2 x bytesPerLine + c = red, green and blue of row pixel c
// (stored blue, green, red) for c below width; the bytes from width up to bytesPerLine of each
// plane line are 0. Reads 3 x width bytes of the row.
void SplitRgbRow(uint8_t* planes, const uint8_t* row, uint32_t width, uint32_t bytesPerLine);

// Its forms: plain, SSE2, SSSE3, AVX2, AVX-512 (common/fast_forms.h). In the form
// FormsWithin(form).split names, for tests:
void SplitRgbRowInForm(int32_t form, uint8_t* planes, const uint8_t* row, uint32_t width,
                       uint32_t bytesPerLine);

// The byte-shuffle forms' steps over whole blocks of 16 (SSSE3) or 32 (AVX2) pixels inside the
// width, from pixel c on; each returns the pixel it stopped at. For scanline_split.cpp, which
// chooses the form.
uint32_t SplitRgbRowSsse3Steps(uint8_t* red, uint8_t* green, uint8_t* blue, const uint8_t* row,
                               uint32_t c, uint32_t width);
uint32_t SplitRgbRowAvx2Steps(uint8_t* red, uint8_t* green, uint8_t* blue, const uint8_t* row,
                              uint32_t width);
// The AVX-512 form, whole: 64 pixels a step, the last part block masked; nothing read or
// written outside the row's 3 x width bytes and the planes' first width bytes.
void SplitRgbRowAvx512(uint8_t* red, uint8_t* green, uint8_t* blue, const uint8_t* row,
                       uint32_t width);

#endif  // BITMAP_SCANLINE_SPLIT_H
