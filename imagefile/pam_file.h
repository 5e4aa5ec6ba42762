// PAM files (netpbm's P7) to and from bitmap blocks.
//
// The reader takes the tuple types BLACKANDWHITE (a 1-bit block, 0 black, 1 white),
// GRAYSCALE (an 8-bit block of greys, as a PGM file gives), RGB (24 bits) and GRAYSCALE_ALPHA
// and RGB_ALPHA; a file without TUPLTYPE is read by its depth (1 grey, 2 grey and alpha,
// 3 RGB, 4 RGB and alpha). Any maxval up to 65535 is read, samples reduced to 8 bits as for
// PGM and PPM. An image whose alpha is everywhere maxval is read as if it had none; one with
// a pixel not fully opaque is refused (kPngTransparent) unless options.alpha is set (a 32-bit
// block with alpha) or options.flatten (every pixel composited on options.background into a
// 24-bit block). Only the first
// image of a file is read; the raster's size is checked before anything is allocated.
//
// The writer gives a 32-bit block with alpha as RGB_ALPHA, and every other block as
// BLACKANDWHITE, GRAYSCALE or RGB at maxval 1 or 255: the smallest that keeps every pixel's
// colour, as a PNM file is written.
#ifndef IMAGEFILE_PAM_FILE_H
#define IMAGEFILE_PAM_FILE_H

#include <cstddef>
#include <cstdint>

#include "imagefile/byte_sink.h"
#include "imagefile/image_error.h"
#include "imagefile/png_file.h"
#include "platform/windows_kernel.h"

// Reads a PAM image held in memory into a new, unlocked block owned by the caller.
bool ReadPamBytes(const uint8_t* data, size_t size, const PngReadOptions& options, HGLOBAL* block,
                  ImageError* error);

// The width, height and block bits (1, 8 or 24; 24 for the tuple types with alpha) a PAM
// header gives; false when the bytes hold no whole, sound header.
bool ReadPamHead(const uint8_t* data, size_t size, int64_t* width, int64_t* height, int32_t* bits);

// Writes the block to the sink. kWriteFailed with the sink's error in errno when a write
// fails.
bool WritePam(const ByteSink& sink, HGLOBAL block, ImageError* error);

#endif  // IMAGEFILE_PAM_FILE_H
