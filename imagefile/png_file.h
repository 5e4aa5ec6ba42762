// PNG files to and from bitmap blocks (through libpng).
//
// Reading: palette images keep their palette (1 and 4 bits stay so, 2 bits become 4, 8 stay
// 8); grey images become colour-mapped blocks of greys (1 bit as black and white, 2 and 4
// bits as 4 bits, 8 and 16 bits as 8); RGB becomes 24 bits; 16-bit samples are reduced to 8.
// Interlaced images are read. An image with a pixel that is not fully opaque is refused
// unless options.alpha is set (a 32-bit block with alpha) or options.flatten; then every pixel is
// composited on options.background (a palette stays a palette, a grey image on a grey background
// stays grey, the rest becomes 24 bits). The bytes are untrusted: the image's size is checked
// against what its compressed data could hold before anything is allocated.
//
// Writing: 1-, 4- and 8-bit blocks as palette images of that depth (every table entry in
// PLTE), 24-bit blocks as RGB, 32-bit blocks with alpha as RGBA (other 32-bit
// blocks as RGB); the block's resolution goes into pHYs.
//
// Where the library is built without libpng, every call fails with kPngNotBuilt.
#ifndef IMAGEFILE_PNG_FILE_H
#define IMAGEFILE_PNG_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagefile/byte_sink.h"
#include "imagefile/image_error.h"
#include "platform/windows_kernel.h"

// Whether this build reads and writes PNG.
bool PngBuilt();

struct PngReadOptions {
    bool flatten = false;
    uint8_t background[3] = {255, 255, 255};  // red, green, blue
    bool alpha = false;  // transparency kept: a 32-bit block with alpha (before flatten)
};

// Reads a PNG image held in memory into a new, unlocked block owned by the caller. On
// failure sets *error and, for kPngBadData, *detail.
bool ReadPngBytes(const uint8_t* data, size_t size, const PngReadOptions& options, HGLOBAL* block,
                  ImageError* error, std::string* detail);

// The defaults were chosen by measuring 4000 x 3000 images: colour-mapped rows compress best
// unfiltered at level 9 and stay faster than other converters; RGB rows gain little past
// level 6 with libpng's adaptive filters.
struct PngWriteOptions {
    int level = -1;    // zlib level, 0 to 9; -1: 9 for colour-mapped images, 6 for RGB
    int filters = -1;  // libpng filter mask; -1: libpng's choice (none for colour-mapped)
};

// Writes the block to the sink. kWriteFailed with the sink's error in errno when a write
// fails.
bool WritePng(const ByteSink& sink, HGLOBAL block, const PngWriteOptions& options,
              ImageError* error);

#endif  // IMAGEFILE_PNG_FILE_H
