// BMP files to and from bitmap blocks.
//
// The reader accepts uncompressed bottom-up BMP files with a 40-byte BITMAPINFOHEADER at 1,
// 4, 8, 16, 24 and 32 bits per pixel and refuses everything else before it allocates. The
// files are untrusted: every size is checked against the file's length in 64 bits.
//
// A block the reader makes holds the file's 40-byte header, its colour table (biClrUsed
// entries, or 2^bits when biClrUsed is 0, for up to 8 bits; none above) and the rows right
// after it, and nothing more. The writer takes blocks laid out by the same rule, which is the
// rule of GetDibPalSize, so it also takes the blocks the module loads (biClrUsed 0, 2^bits
// entries, any spare bytes after the rows left out of the file). A 32-bit block with alpha
// (kAlphaBitFields, image_block.h) is written with a 108-byte BITMAPV4HEADER, BI_BITFIELDS and the
// masks 0x00FF0000, 0x0000FF00, 0x000000FF and alpha 0xFF000000.
#ifndef IMAGEFILE_BMP_FILE_H
#define IMAGEFILE_BMP_FILE_H

#include <cstddef>
#include <cstdint>

#include "imagefile/byte_sink.h"
#include "imagefile/image_error.h"
#include "platform/windows_kernel.h"

// Reads a BMP file held in memory into a new, unlocked bitmap block owned by the caller (free
// it with GlobalFree). On failure returns false, sets *error and holds nothing.
bool ReadBmpBytes(const uint8_t* data, size_t size, HGLOBAL* block, ImageError* error);

// Writes the block as a BMP file to the sink: the 14-byte file header, the block's 40-byte
// header, its colour table and its rows. The block must be an uncompressed bitmap whose table
// and rows fit in GlobalSize (a top-down one is written bottom-up, its height positive) (else
// kBmpBadBlock, nothing written). kWriteFailed, with the sink's error in errno, when a write fails.
bool WriteBmp(const ByteSink& sink, HGLOBAL block, ImageError* error);

#endif  // IMAGEFILE_BMP_FILE_H
