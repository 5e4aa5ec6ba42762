// Bitmap blocks: a packed bitmap (40-byte BITMAPINFOHEADER, RGBQUAD colour table below 24
// bits, bottom-up rows of whole 32-bit words) in one movable global memory block.
#ifndef BITMAP_BITMAP_BLOCK_H
#define BITMAP_BITMAP_BLOCK_H

#include <stdint.h>

#include "bitmap/bitmap_layout.h"
#include "platform/windows_kernel.h"

// A new, zero-filled, unlocked block with the header filled and 2^bits colour entries taken
// from the three 256-entry tables (not read for 24 bits). 0 on failure, nothing left held.
HGLOBAL CreateBitmapBlock(int32_t width, int32_t height, int32_t bits, const uint8_t* red,
                          const uint8_t* green, const uint8_t* blue, int32_t horizontalDpi,
                          int32_t verticalDpi);

// First pixel row of a block the module created: after the 2^bits filled entries.
uint8_t* CreatedBlockPixelBase(uint8_t* block, int32_t bits);
// First pixel row of a block a caller gave: after the header and GetDibPalSize bytes (none
// for 24 bits).
uint8_t* GivenBlockPixelBase(uint8_t* block);
// Start of image row r (0 = top) in a bottom-up bitmap.
uint8_t* BitmapImageRow(uint8_t* pixelBase, int32_t height, int32_t rowBytes, int32_t r);

#endif  // BITMAP_BITMAP_BLOCK_H
