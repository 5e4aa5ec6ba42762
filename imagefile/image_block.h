// Bitmap blocks as the image readers and writers see them: a locked view of the
// header, the colour table and the bottom-up rows, made with every size checked first.
//
// Blocks made here hold a 40-byte header with biClrUsed 0, 2^bits colour-table entries for
// up to 8 bits (none for 24 and 32), then the rows, as the module's own loads do. Blocks opened for
// writing may instead carry biClrUsed entries, by the rule of GetDibPalSize.
#ifndef IMAGEFILE_IMAGE_BLOCK_H
#define IMAGEFILE_IMAGE_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "imagefile/image_error.h"
#include "platform/windows_kernel.h"

// The compression of a 32-bit block whose fourth bytes are alpha (blue, green, red, alpha,
// no masks stored), as the blocks made here at 32 bits are; a 32-bit BI_RGB block (a BMP
// file's) has a reserved fourth byte, no alpha. BI_ALPHABITFIELDS's number.
constexpr DWORD kAlphaBitFields = 6;

struct ImageBlockView {
    HGLOBAL handle;
    BITMAPINFOHEADER info;
    RGBQUAD* table;
    int32_t entries;
    uint8_t* rows;  // the bottom row first, or the top row first when topDown
    size_t rowBytes;
    bool topDown;  // the header's height is negative (info.biHeight holds it positive)
};

// The bytes of a block of width x height pixels at bits with entries colour-table entries:
// header, table and rows of whole 32-bit words; -1 when the module could not hold it (rows of
// more than 2^31 bits, more than 2^31 - 1 bytes in all). The one size check of every reader.
int64_t ImageBlockBytes(int64_t width, int64_t height, int64_t bits, int64_t entries);

// Creates a zeroed block of width x height pixels at 1, 4, 8, 24 or 32 bits (32 with alpha) and
// leaves it locked in *view: kNone, kTooLarge (ImageBlockBytes refuses it, before allocating) or
// kNoMemory. With topDown the rows run from the top (the header's height negative, as a top-down
// bitmap has it), as a decoder writes them.
ImageError CreateImageBlock(int64_t width, int64_t height, int32_t bits, ImageBlockView* view,
                            bool topDown = false);

// Whether a block of width x height at bits could be created; the same checks, no memory.
bool ImageBlockFits(int64_t width, int64_t height, int32_t bits);

// Locks a block for reading: a bottom-up or top-down, uncompressed bitmap of 1, 4, 8, 24 or 32
// bits (BI_RGB, or at 32 bits kAlphaBitFields)
// whose table and rows fit in GlobalSize. False (and nothing locked) otherwise.
bool OpenImageBlock(HGLOBAL block, ImageBlockView* view);

// Stores a resolution in pixels per metre in the block's header.
void SetImageResolution(ImageBlockView* view, int32_t xPelsPerMeter, int32_t yPelsPerMeter);

// Unlocks the view's block; with release, frees it too.
void CloseImageBlock(ImageBlockView* view, bool release);

// Row y counted from the top.
inline uint8_t* RowFromTop(const ImageBlockView& view, int64_t y) {
    const int64_t at = view.topDown ? y : view.info.biHeight - 1 - y;
    return view.rows + static_cast<size_t>(at) * view.rowBytes;
}

// Colour table index of pixel x of a 1-, 4- or 8-bit row.
inline uint32_t IndexAt(const uint8_t* row, int32_t bits, int64_t x) {
    if (bits == 8) return row[x];
    if (bits == 4) return (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Zeroes the bits of every row past its last pixel.
void ClearRowTails(const ImageBlockView& view);

// The pixels of row y (from the top) as red, green, blue bytes: 3 x width of them, any alpha
// left out. Indexes beyond the table give black.
void RowToRgb(const ImageBlockView& view, int64_t y, uint8_t* rgb);

// Whether a block carries an alpha channel: 32 bits with kAlphaBitFields.
bool BlockHasAlpha(const ImageBlockView& view);

#endif  // IMAGEFILE_IMAGE_BLOCK_H
