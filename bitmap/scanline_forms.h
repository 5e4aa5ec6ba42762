// The instruction-set forms of the 24-bit merge and pack. MergePlaneLines, PackBitmapRow and
// CopyTriplePlanesToRow use the widest form the processor runs; every form gives the same bytes,
// and the tests run each one the processor has.
#ifndef BITMAP_SCANLINE_FORMS_H
#define BITMAP_SCANLINE_FORMS_H

#include <stdint.h>

constexpr int32_t SCANLINE_FORM_WORDS = 0;  // 64-bit words, any processor
constexpr int32_t SCANLINE_FORM_SSE2 = 1;   // 16-byte vectors, shifts and masks
constexpr int32_t SCANLINE_FORM_SSSE3 = 2;  // 16-byte byte shuffles
constexpr int32_t SCANLINE_FORM_AVX2 = 3;   // 32-byte byte shuffles (the pack as SSSE3)

// The widest form this build offers on this processor.
int32_t ScanlineWidestForm();

// MergePlaneLines(pixels, line, bytesPerLine, 3, 8) and PackBitmapRow(row, pixels, width, 24)
// in the given form; a form the processor or the build lacks gives way to the widest below it.
void MergeTriplesInForm(int32_t form, uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine);
void PackTriplesInForm(int32_t form, uint8_t* row, const uint8_t* pixels, uint32_t width);
// CopyTriplePlanesToRow in the given form (width at most bytesPerLine).
void CopyTriplePlanesToRowInForm(int32_t form, uint8_t* row, const uint8_t* line,
                                 uint32_t bytesPerLine, uint32_t width);

#endif  // BITMAP_SCANLINE_FORMS_H
