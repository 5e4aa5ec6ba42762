// Netpbm files (PBM, PGM, PPM) to and from bitmap blocks, for the pcx tool.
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
#ifndef TOOLS_PNM_FILE_H
#define TOOLS_PNM_FILE_H

#include <cstddef>
#include <cstdint>

#include "platform/windows_kernel.h"

enum class PnmError {
    kNone,
    kNotPnm,
    kTruncatedHeader,
    kBadHeader,
    kBadMaxval,
    kTooLarge,
    kTruncatedRaster,
    kBadSample,
    kNoMemory,
    kBadBlock,
    kNotBilevel,
    kNotGrey,
    kWriteFailed,
};

enum class PnmKind { kSmallest, kPbm, kPgm, kPpm };

// What went wrong, in words for people.
const char* PnmErrorText(PnmError error);

// Reads a netpbm image held in memory into a new, unlocked block owned by the caller.
bool ReadPnmBytes(const uint8_t* data, size_t size, HGLOBAL* block, PnmError* error);

// Writes the block to the descriptor as the given kind. kNotBilevel / kNotGrey when a pixel
// is not black or white / not grey; kWriteFailed with errno set when a write fails.
bool WritePnm(int fd, HGLOBAL block, PnmKind kind, PnmError* error);

#endif  // TOOLS_PNM_FILE_H
