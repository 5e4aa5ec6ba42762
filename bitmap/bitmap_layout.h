// The shape of a packed bitmap as the module's blocks hold it (40-byte BITMAPINFOHEADER, RGBQUAD
// colour table below 24 bits, bottom-up rows of whole 32-bit words), in sizes alone: nothing
// here allocates or touches a block.
#ifndef BITMAP_BITMAP_LAYOUT_H
#define BITMAP_BITMAP_LAYOUT_H

#include <stdint.h>

#include "common/checked_size.h"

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

// Colour entries a created block fills: 2^bits below 24 bits, none at 24.
constexpr int32_t BitmapFilledEntries(int32_t bits) {
    return bits > 0 && bits < 24 ? int32_t{1} << bits : 0;
}

#endif  // BITMAP_BITMAP_LAYOUT_H
