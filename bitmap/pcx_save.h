// Saving a bitmap block as a version 5 run-length coded PCX file.
#ifndef BITMAP_PCX_SAVE_H
#define BITMAP_PCX_SAVE_H

#include <stdint.h>

#include "host/host_services.h"
#include "pcx/pcx_header.h"

// Raised by WriteBlock when a write does not complete.
constexpr DWORD PCX_WRITE_FAILED = 0xE0000001u;

// Writes length bytes, raising PCX_WRITE_FAILED unless all of them were written.
void WriteBlock(DataFile file, const void* data, int32_t length);

// Writes the block as a PCX file. 1 on success; 0 on failure or cancellation, with the file
// removed once it had been created.
int32_t PcxSave(FileRef file, HGLOBAL block, ProgressTarget target);

#endif  // BITMAP_PCX_SAVE_H
