// Bitmap blocks: a packed bitmap (40-byte BITMAPINFOHEADER, RGBQUAD colour table below 24
// bits, bottom-up rows of whole 32-bit words) in one movable global memory block.
#ifndef BITMAP_BITMAP_BLOCK_H
#define BITMAP_BITMAP_BLOCK_H

#include <stdint.h>

#include "module/module_shared.h"
#include "platform/windows_kernel.h"

constexpr int32_t BITMAP_HEADER_BYTES = 40;
constexpr int32_t BITMAP_FULL_HEADER_AREA = 40 + 256 * 4;  // header and a full table

// Total bytes of a block CreateBitmapBlock would allocate, computed in 64 bits; -1 when a
// dimension is not positive, bits is not 1, 4, 8 or 24, or the block would exceed 2^31 - 1.
// Below 24 bits the block has room for a full colour table.
constexpr int64_t BitmapBlockBytes(int32_t width, int32_t height, int32_t bits) {
    if (width <= 0 || height <= 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return -1;
    return CheckedMulAdd(BitmapRowBytes64(width, bits), height,
                         bits == 24 ? BITMAP_HEADER_BYTES : BITMAP_FULL_HEADER_AREA);
}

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
