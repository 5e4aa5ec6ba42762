// BMP files to and from bitmap blocks, for the pcx tool.
//
// The reader accepts uncompressed bottom-up BMP files with a 40-byte BITMAPINFOHEADER at 1,
// 4, 8, 16, 24 and 32 bits per pixel and refuses everything else before it allocates. The
// files are untrusted: every size is checked against the file's length in 64 bits.
//
// A block the reader makes holds the file's 40-byte header, its colour table (biClrUsed
// entries, or 2^bits when biClrUsed is 0, for up to 8 bits; none above) and the rows right
// after it, and nothing more. The writer takes blocks laid out by the same rule, which is the
// rule of GetDibPalSize, so it also takes the blocks the module loads (biClrUsed 0, 2^bits
// entries, any spare bytes after the rows left out of the file).
#ifndef TOOLS_BMP_FILE_H
#define TOOLS_BMP_FILE_H

#include <cstddef>
#include <cstdint>

#include "platform/windows_kernel.h"

enum class BmpError {
    kNone,
    // The file itself.
    kNoSuchFile,
    kIsDirectory,
    kNotRegularFile,
    kNoPermission,
    kReadFailed,
    kEmpty,
    // Its contents.
    kNotBmp,
    kTruncatedHeader,
    kHeaderSize,
    kPlanes,
    kBitCount,
    kCompressed,
    kBadWidth,
    kTopDown,
    kBadHeight,
    kTooManyColours,
    kTooLarge,
    kTruncatedColourTable,
    kOffsetInHeader,
    kOffsetPastEnd,
    kRowsPastEnd,
    // Making or writing.
    kNoMemory,
    kBadBlock,
    kNoSuchDirectory,
    kReadOnlyFileSystem,
    kNoSpace,
    kWriteFailed,
};

// What went wrong, in words for people ("pixel rows run past the end of the file").
const char* BmpErrorText(BmpError error);

// Reads a BMP file into a new, unlocked bitmap block owned by the caller (free it with
// GlobalFree). On failure returns false, sets *error and holds nothing.
bool ReadBmpFile(const char* path, HGLOBAL* block, BmpError* error);

// The same for a BMP file held in memory.
bool ReadBmpBytes(const uint8_t* data, size_t size, HGLOBAL* block, BmpError* error);

// Writes the block as a BMP file, creating or truncating path: the 14-byte file header, the
// block's 40-byte header, its colour table and its rows. The block must be a bottom-up,
// uncompressed bitmap whose table and rows fit in GlobalSize. On failure returns false, sets
// *error and removes what it wrote.
bool WriteBmpFile(const char* path, HGLOBAL block, BmpError* error);

// The same, to an open descriptor (errno set when a write fails).
bool WriteBmpDescriptor(int fd, HGLOBAL block, BmpError* error);

// Writes count bytes to fd, again after an interrupted or partial write. On failure returns
// false with errno set (ENOSPC for a write that took nothing).
bool WriteAll(int fd, const uint8_t* data, uint64_t count);

#endif  // TOOLS_BMP_FILE_H
