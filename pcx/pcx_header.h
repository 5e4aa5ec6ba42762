// The PCX file layout (128-byte header, image data from offset 128, 256-colour trailer) and
// the information routine that describes a file from its header.
#ifndef PCX_PCX_HEADER_H
#define PCX_PCX_HEADER_H

#include <stdint.h>

#include "host/host_services.h"

constexpr int32_t PCX_HEADER_BYTES = 128;
constexpr uint8_t PCX_MANUFACTURER = 10;
constexpr uint8_t PCX_VERSION_TRAILER = 5;  // the version that can carry the trailer
constexpr uint8_t PCX_ENCODING_RLE = 1;
constexpr int32_t PCX_COLORMAP_ENTRIES = 16;
constexpr int32_t PCX_FILLER_BYTES = 58;
constexpr uint8_t PCX_TRAILER_MARK = 12;
constexpr int32_t PCX_TRAILER_BYTES = 769;  // the mark and 256 red, green, blue entries
constexpr int32_t PCX_TRAILER_ENTRIES = 256;
constexpr uint16_t PCX_FORMAT_CODE = 19;
constexpr uint16_t PCX_FORMAT_FLAG = 1;

// 1 when (bits per plane, planes) is a layout the module loads: (1,1), (1,4), (4,1), (8,1),
// (8,3).
int32_t PcxLayoutSupported(int32_t bitsPerPixel, int32_t planes);

// Reads the header field by field and fills *kind. 1 on success; 0 (status 6, record
// untouched) when the file cannot be opened, is shorter than its header, or does not start
// with byte 10.
int32_t PcxReadInfo(FileRef file, ImageKind* kind);

#endif  // PCX_PCX_HEADER_H
