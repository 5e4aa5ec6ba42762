// The steps of the four-plane copy, form by form, for scanline_quads.cpp, which chooses the
// form (the quads field of FastForms): the table form there, the byte-shuffle forms (SSSE3, AVX2)
// and the bit-matrix form (AVX-512 with GFNI) in scanline_quads_shuffles.cpp.
#ifndef BITMAP_SCANLINE_QUADS_STEPS_H
#define BITMAP_SCANLINE_QUADS_STEPS_H

#include <stddef.h>
#include <stdint.h>

#include "common/fast_forms.h"  // FAST_FORMS_X86, FAST_FORM_TARGET

// The table form from plane byte j on: row bytes 4j up to (width + 1) / 2.
void CopyFourPlanesTable(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine, size_t j,
                         uint32_t width);

// The shuffle forms' steps over whole blocks of plane bytes (16 for SSSE3 and 32 for AVX2 from
// j on, 64 for AVX-512 from 0) whose 8 pixels each lie inside the width; each returns the plane
// byte it stopped at. The AVX-512 steps take every whole plane byte of a line that has 64 or
// more.
size_t CopyFourPlanesSsse3Steps(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine, size_t j,
                                uint32_t width);
size_t CopyFourPlanesAvx2Steps(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine, size_t j,
                               uint32_t width);
size_t CopyFourPlanesAvx512Steps(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine,
                                 uint32_t width);

#endif  // BITMAP_SCANLINE_QUADS_STEPS_H
