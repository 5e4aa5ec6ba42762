// Loading a PCX file into a new bitmap block.
#ifndef BITMAP_PCX_LOAD_H
#define BITMAP_PCX_LOAD_H

#include <stdint.h>

#include "host/host_services.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_rle.h"

// Reads the whole file into a new locked, zero-padded block and points the source at it
// (cursor = start of the block). 1 on success; 0 with nothing held.
int32_t LoadSourceFile(FileRef file, PcxSource* source);

// The reason PcxLoadProblem gives for a file that cannot be opened or read, or that no memory
// holds.
constexpr PcxReason PCX_LOAD_UNREADABLE = -1;

// Decodes the file into a new bitmap block owned by the caller; 0 on failure (status 1 when
// cancelled), with nothing held.
HGLOBAL PcxLoad(FileRef file, ProgressTarget target);

// For tests: the reason the load of the file stops before decoding, as ReadHeader finds it
// (PCX_OK when it goes on to decode), or PCX_LOAD_UNREADABLE when the file cannot
// be read into memory. Nothing is held afterwards.
PcxReason PcxLoadProblem(FileRef file);

#endif  // BITMAP_PCX_LOAD_H
