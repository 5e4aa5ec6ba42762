// Turning a decoded scan line into a bitmap row: expansion into one entry per pixel (three
// bytes per pixel at 24 bits), then packing the first width pixels into the row.
//
// Layouts (bits per plane, planes): (1,1), (4,1), (8,1) expand with UnpackPlaneLine; (1,4)
// and (8,3) with MergePlaneLines. Packing bits: 1, 4, 8, 4 and 24.
#ifndef BITMAP_SCANLINE_EXPAND_H
#define BITMAP_SCANLINE_EXPAND_H

#include <stdint.h>

// Expands one plane line (planes must be 1; otherwise does nothing) of 1, 4 or 8 bits into
// 8 / bits entries per byte.
void UnpackPlaneLine(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine, uint32_t planes,
                     uint32_t bits);

// Combines plane lines: 8 bits with 3 planes into red, green, blue triples; 1 bit with 1 to
// 4 planes into colour indices (plane 0 the least significant bit). Otherwise does nothing.
void MergePlaneLines(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine, uint32_t planes,
                     uint32_t bits);

// Packs the first width pixels into a zero-filled row of 1, 4, 8 or 24 bits (24 bits stored
// blue, green, red). Otherwise does nothing.
void PackBitmapRow(uint8_t* row, const uint8_t* pixels, uint32_t width, uint32_t bits);

// For the single-plane layouts, where expanding and packing gives the first bytes of the
// plane line: writes exactly what UnpackPlaneLine followed by PackBitmapRow would write into
// a zero-filled row, straight from the plane line.
void CopyPlaneLineToRow(uint8_t* row, const uint8_t* line, uint32_t width, uint32_t bits);

// For 8 bits with 3 planes: writes exactly what MergePlaneLines followed by PackBitmapRow
// would write (3 x width bytes, blue, green, red), straight from the plane lines. Does nothing
// when width exceeds bytesPerLine.
void CopyTriplePlanesToRow(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine,
                           uint32_t width);

// The same bytes as CopyTriplePlanesToRow, for bitmaps far larger than the cache whose memory
// is already in place (written before): where the triples form is AVX-512, the row's whole
// 64-byte lines go past the cache (non-temporal stores, fenced before it returns), which need
// not be read first. Into fresh pages, whose first store leaves the zeroed lines in the cache,
// and into bitmaps the cache holds, CopyTriplePlanesToRow is faster.
void StreamTriplePlanesToRow(uint8_t* row, const uint8_t* line, uint32_t bytesPerLine,
                             uint32_t width);

// The bitmap bytes from which StreamTriplePlanesToRow pays, with the rows' lines in cache and
// the bitmap's memory written before (measured on a processor with a 32 MiB last-level cache
// shared with other work: as fast at 9 MB, 1.4 times as fast at 14 MB, twice at 25 to 36 MB;
// cached stores were 1.5 times as fast at 4 MB).
constexpr uint64_t kStreamedBitmapBytes = uint64_t{16} << 20;

// The routines in the form their field of FormsWithin(form) names (common/fast_forms.h), for
// tests.
void UnpackPlaneLineInForm(int32_t form, uint8_t* pixels, const uint8_t* line,
                           uint32_t bytesPerLine, uint32_t planes, uint32_t bits);
void MergePlaneLinesInForm(int32_t form, uint8_t* pixels, const uint8_t* line,
                           uint32_t bytesPerLine, uint32_t planes, uint32_t bits);
void PackBitmapRowInForm(int32_t form, uint8_t* row, const uint8_t* pixels, uint32_t width,
                         uint32_t bits);
void CopyTriplePlanesToRowInForm(int32_t form, uint8_t* row, const uint8_t* line,
                                 uint32_t bytesPerLine, uint32_t width);
void StreamTriplePlanesToRowInForm(int32_t form, uint8_t* row, const uint8_t* line,
                                   uint32_t bytesPerLine, uint32_t width);

#endif  // BITMAP_SCANLINE_EXPAND_H
