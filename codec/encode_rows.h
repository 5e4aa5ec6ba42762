// The encoder's engine: the layout a file is saved in, its header and trailer as bytes, and
// the rows split into plane lines, run-length coded and handed to a write function in whole
// lines. It allocates nothing: the caller gives the two line buffers, which lets the module's
// saver keep its own blocks, and the library's drivers (pcx_encode.cpp) allocate theirs.
#ifndef CODEC_ENCODE_ROWS_H
#define CODEC_ENCODE_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "pcx/pcx.h"
#include "pcx/pcx_header.h"

// The layout of a file to write.
struct PcxSaveLayout {
    int32_t width;
    int32_t height;
    int32_t bits;  // bits per pixel of the file: bits per plane x planes (1, 2, 3, 4, 8, 24, 32)
    uint32_t bitsPerPixel;
    uint32_t planes;
    uint32_t bytesPerLine;
    int32_t rowBits;  // bits per pixel of PACKED rows it is made from (the module's: bits)
};

// The module's layout for rows of bits (1, 4, 8, 24): 1 x 1, 4 x 1, 8 x 1 or 8 x 3, with
// BytesPerLine the row's bytes rounded up to even (an odd 65535 stays). 0 when bits is none of
// those, a dimension is not positive, or the header's 16-bit fields cannot describe the image.
int32_t PcxModuleSaveLayout(int32_t width, int32_t height, int32_t bits, PcxSaveLayout* layout);

// The reader's layout of bitsPerPlane x planes (1 x 1 to 1 x 4, 4 x 1, 8 x 1, 8 x 3, 8 x 4)
// for PACKED rows of rowBits (0 for other formats), with BytesPerLine even as the module's.
// 0 when the layout is none of those, a dimension is not positive, or the header's 16-bit
// fields cannot describe the image.
int32_t PcxReaderSaveLayout(int32_t width, int32_t height, uint32_t bitsPerPlane, uint32_t planes,
                            int32_t rowBits, PcxSaveLayout* layout);

// The colours to save: count colours of the image (as the module's saver counts them), of
// which the first available entries (red, green, blue) are at rgb.
struct PcxSaveColours {
    const uint8_t* rgb;
    int32_t available;
    int32_t count;
};

// The 128 header bytes: version 5, run-length coded, the window from 0, the resolution, and
// the colour map: the colours when there are 1 to 16 of them (or any number below 8 bits),
// white after them and in every entry otherwise; PaletteInfo 1.
void FormPcxHeader(const PcxSaveLayout& layout, const PcxSaveColours& colours, uint32_t hdpi,
                   uint32_t vdpi, uint8_t header[PCX_HEADER_BYTES]);

// The 256-colour trailer (byte 12, then 256 entries, white after the colours) when the image
// has more than 16 colours or 8 bits: its PCX_TRAILER_BYTES bytes; else 0.
uint32_t FormPcxTrailer(const PcxSaveLayout& layout, const PcxSaveColours& colours,
                        uint8_t trailer[PCX_TRAILER_BYTES]);

// Bytes of each of the two line buffers: 8 bytes for every byte of a scan line, as the
// module has always allocated them.
int64_t EncodeLineBufferBytes(const PcxSaveLayout& layout);

// Where the rows come from: image row r (0 at the top) at firstRow + r x stride, in format:
// PACKED rows of layout.rowBits (24 bits stored blue, green, red; 32 bits blue, green, red,
// alpha), INDEX bytes (each below 2^layout.bits), RGB8 or RGBA8.
struct EncodeSource {
    const uint8_t* firstRow;
    ptrdiff_t stride;
    int32_t format;  // enum pcx_format
};

// Codes every row, top first, into planes and outputs (each EncodeLineBufferBytes bytes),
// and writes the coded lines, a few whole lines at a time, with progress after each row
// (progress may be null). Returns PCX_OK, PCX_EWRITE when write did not return 0, or
// PCX_ECANCELLED when progress returned 0.
int32_t EncodeRows(const PcxSaveLayout& layout, const EncodeSource& source, uint8_t* planes,
                   uint8_t* outputs, pcx_write_fn write, void* writeContext,
                   pcx_progress_fn progress, void* progressContext);

#endif  // CODEC_ENCODE_ROWS_H
