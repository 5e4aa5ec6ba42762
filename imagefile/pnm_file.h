// Netpbm files (PBM, PGM, PPM) to and from bitmap blocks.
//
// The reader takes the plain (P1, P2, P3) and raw (P4, P5, P6) forms with any maxval up to
// 65535, and gives: PBM a 1-bit block (index 0 black, 1 white); PGM an 8-bit block whose
// table holds the maxval + 1 greys (a grey ramp when maxval is above 255, samples reduced to
// 8 bits); PPM a 24-bit block, samples scaled to 0..255. Only the first image of a file is
// read. The bytes are untrusted: the raster's size is checked against what the file holds
// before anything is allocated.
//
// The writer gives raw PBM, PGM or PPM at maxval 255, or, for kSmallest, the smallest of the
// three that keeps every pixel's colour.
#ifndef IMAGEFILE_PNM_FILE_H
#define IMAGEFILE_PNM_FILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagefile/byte_sink.h"
#include "imagefile/image_block.h"
#include "imagefile/image_error.h"
#include "platform/windows_kernel.h"

enum class PnmKind { kSmallest, kPbm, kPgm, kPpm };

// Reads a netpbm image held in memory into a new, unlocked block owned by the caller.
bool ReadPnmBytes(const uint8_t* data, size_t size, HGLOBAL* block, ImageError* error);

// The width, height and block bits (1, 8 or 24) a netpbm header gives; false when the bytes
// hold no whole, sound header.
bool ReadPnmHead(const uint8_t* data, size_t size, int64_t* width, int64_t* height, int32_t* bits);

// A sample of maxval reduced to 0..255, rounded.
uint8_t PnmSampleTo8(uint32_t value, uint32_t maxval);

// The colour table of an open block read from samples of maxval: index 1 white in a 1-bit
// block, the maxval + 1 greys in an 8-bit one (a grey ramp when maxval is above 255); nothing
// for other depths.
void SetNetpbmTable(const ImageBlockView& view, int32_t bits, uint32_t maxval);

// The smallest kind that keeps every pixel's colour of an open block; rgb holds 3 x width
// bytes of scratch.
PnmKind SmallestPnmKind(const ImageBlockView& view, std::vector<uint8_t>* rgb);

// Writes the block to the sink as the given kind. kPnmNotBilevel / kPnmNotGrey when a pixel
// is not black or white / not grey; kWriteFailed with the sink's error in errno when a write
// fails.
bool WritePnm(const ByteSink& sink, HGLOBAL block, PnmKind kind, ImageError* error);

#endif  // IMAGEFILE_PNM_FILE_H
