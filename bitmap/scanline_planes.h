// Scan lines of the layouts only the reader's rules read (2 bits in 1 plane, 8 bits in 4
// planes) turned into pixels and rows, and rows of 8 bits in 4 planes split back into plane
// lines for the encoder. Plain loops, one pixel at a time.
#ifndef BITMAP_SCANLINE_PLANES_H
#define BITMAP_SCANLINE_PLANES_H

#include <stdint.h>

// Expands a 2-bit plane line into 4 entries per byte, the first pixel from the two most
// significant bits.
void UnpackTwoBitLine(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine);

// The first width pixels of four 8-bit plane lines (red, green, blue, alpha) as quads: red,
// green, blue, alpha when bgra is false, else blue, green, red, alpha (the packed row).
void MergeQuadPlanes(uint8_t* pixels, const uint8_t* line, uint32_t bytesPerLine, uint32_t width,
                     bool bgra);

// The reverse: width quads (red, green, blue, alpha, or blue, green, red, alpha when bgra) into
// the four plane lines of bytesPerLine bytes, red first; the bytes past width are 0.
void SplitQuadRow(uint8_t* planes, const uint8_t* row, uint32_t width, uint32_t bytesPerLine,
                  bool bgra);

#endif  // BITMAP_SCANLINE_PLANES_H
