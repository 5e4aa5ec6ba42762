// Creating bitmap blocks and finding their pixel rows.
#include "bitmap/bitmap_block.h"

#include <stddef.h>
#include <string.h>

#include "common/checked_size.h"
#include "host/host_services.h"

// Builds a packed bitmap in one allocation and finds rows inside such blocks. Creation locks the
// block just long enough to write header and colours, so the caller must lock it again, and the
// row pointers hold only during that lock. A base function, chosen by who made the block, supplies
// the address BitmapImageRow counts from.
HGLOBAL CreateBitmapBlock(int32_t width, int32_t height, int32_t bits, const uint8_t* red,
                          const uint8_t* green, const uint8_t* blue, int32_t horizontalDpi,
                          int32_t verticalDpi) {
    // Sizes are checked in 64 bits before anything is allocated; within the limit the row
    // bytes and the image size fit their 32-bit fields.
    const int64_t total = BitmapBlockBytes(width, height, bits);
    if (total < 0) return nullptr;
    const int64_t rowBytes = BitmapRowBytes64(width, bits);

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(total));
    if (block == nullptr) return nullptr;
    uint8_t* start = static_cast<uint8_t*>(GlobalLock(block));
    if (start == nullptr) {
        GlobalFree(block);
        return nullptr;
    }

    BITMAPINFOHEADER header{};
    header.biSize = BITMAP_HEADER_BYTES;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bits);
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(rowBytes * height);
    header.biXPelsPerMeter = CovertDotI2M(horizontalDpi);
    header.biYPelsPerMeter = CovertDotI2M(verticalDpi);
    header.biClrUsed = 0;
    header.biClrImportant = 0;
    memcpy(start, &header, sizeof header);

    const int32_t entries = BitmapFilledEntries(bits);
    uint8_t* entry = start + BITMAP_HEADER_BYTES;
    for (int32_t i = 0; i < entries; ++i, entry += 4) {
        // RGBQUAD stores blue first and a reserved byte last.
        entry[0] = blue[i];
        entry[1] = green[i];
        entry[2] = red[i];
        entry[3] = 0;
    }

    GlobalUnlock(block);
    return block;
}

uint8_t* CreatedBlockPixelBase(uint8_t* block, int32_t bits) {
    // At 4 bits this is 40 + 4 * 16 = 104 bytes in, although the allocation has room for 256
    // entries; the rest is slack after the rows.
    return block + BITMAP_HEADER_BYTES + 4 * BitmapFilledEntries(bits);
}

uint8_t* GivenBlockPixelBase(uint8_t* block) {
    BITMAPINFOHEADER header;
    memcpy(&header, block, sizeof header);
    if (header.biBitCount == 24) return block + BITMAP_HEADER_BYTES;
    return block + BITMAP_HEADER_BYTES + GetDibPalSize(&header);
}

uint8_t* BitmapImageRow(uint8_t* pixelBase, int32_t height, int32_t rowBytes, int32_t r) {
    // Widening before the multiply avoids 32-bit overflow. With height 3 and rowBytes 8, row 0 is
    // at offset 16 and row 2 at 0.
    const int64_t offset = (int64_t{height} - 1 - r) * rowBytes;
    return pixelBase + static_cast<ptrdiff_t>(offset);
}
