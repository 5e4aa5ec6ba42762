// The information routine: describes a PCX file from its header, read through the host's
// data files.
#ifndef PCX_PCX_INFO_H
#define PCX_PCX_INFO_H

#include <stdint.h>

#include "host/host_services.h"

// Reads the header field by field and fills *kind. 1 on success; 0 (status 6, record
// untouched) when the file cannot be opened, is shorter than its header, or does not start
// with byte 10.
int32_t PcxReadInfo(FileRef file, ImageKind* kind);

#endif  // PCX_PCX_INFO_H
