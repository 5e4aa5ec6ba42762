// The decoder's engine: the header rules and colours of a PCX file held in memory, and the
// scan lines decoded and expanded into rows of a chosen format. It allocates nothing: the
// caller gives the rows and the two line buffers, which lets the module's loader keep its own
// blocks, and the library's drivers (pcx_decode.cpp) allocate theirs.
#ifndef CODEC_DECODE_ROWS_H
#define CODEC_DECODE_ROWS_H

#include <stddef.h>
#include <stdint.h>

#include "pcx/pcx.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_rle.h"

// The colours of an image: entries red, green, blue.
struct PcxColours {
    uint8_t rgb[256 * 3];
    uint32_t entries;   // 0 for images without a palette (24 and 32 bits)
    bool fromTrailer;   // the 256-colour trailer gave them
    uint32_t warnings;  // PCX_WARN_* bits of the colours (PCX_WARN_BW_PALETTE)
};

// Checks the first size bytes of data by the rules (enum pcx_rules) and, when they pass,
// takes the colours. The module's rules: the header's 16 entries (black after them), or the
// 256-colour trailer at version 5. The reader's rules: as the table of the README says (the
// standard palettes of versions 0 and 3, the CGA bytes, the trailer in any version and right
// after the image data, grey, black and white for a 1-bit palette of one colour).
// colours may be null when only the rules are wanted; the reader's rules look for a trailer
// all the same. maxPixels 0 is no limit. Returns PCX_OK or the code of the first rule broken;
// *header is parsed from the bytes there are in every case.
int32_t PcxCheckFile(const uint8_t* data, size_t size, int32_t rules, uint64_t maxPixels,
                     PcxHeader* header, PcxColours* colours);

// Where the image data of a file that passed PcxCheckFile ends: the offset after the code that
// gives the last byte of the last scan line (run-length coded), or after the last scan line
// (Encoding 0); size when the data ends first, with *complete false.
size_t PcxImageDataEnd(const uint8_t* data, size_t size, const PcxHeader& header, bool* complete);

// Bits per pixel of a row in format for an image whose packed rows have packedBits (1, 4, 8,
// 24, 32): packedBits itself, 8 for indices, 24 for RGB, 32 for RGBA.
uint32_t FormatBits(int32_t format, int32_t packedBits);

// Bytes of each of the two line buffers: 8 bytes for every byte of a scan line, as the module
// has always allocated them.
int64_t DecodeLineBufferBytes(const PcxHeader& header);

// Where the rows go: image row r (0 at the top) starts at firstRow + r x stride (stride may be
// negative, for bottom-up bitmaps) and takes the bytes a row of format has. With zeroFilled
// the rows are known to hold zeros, and bytes the pixels leave are not written. With
// pagesWritten the rows' memory is in place, written before (a caller's buffer, not fresh
// pages): packed 24-bit rows of a bitmap larger than the cache then go past it
// (StreamTriplePlanesToRow).
struct DecodeTarget {
    uint8_t* firstRow;
    ptrdiff_t stride;
    int32_t format;  // enum pcx_format
    bool zeroFilled;
    bool pagesWritten;
};

// What the decode found: rows decoded from data before it ran out, and PCX_WARN_* bits.
struct DecodeReport {
    uint32_t rowsWhole;
    uint32_t warnings;
};

// Decodes every scan line of an image PcxCheckFile passed, from source (its cursor at the
// image data) into the target, with progress after each row (progress may be null). line and
// pixels each hold DecodeLineBufferBytes bytes. Returns PCX_OK, PCX_ECANCELLED when progress
// returned 0, or PCX_EFORMAT when the image has no rows of that format (indices of a 24- or
// 32-bit image). Encoding 0 (which only the reader's rules pass) copies the lines as they are.
int32_t DecodeRows(PcxSource* source, const PcxHeader& header, const PcxColours& colours,
                   const DecodeTarget& target, uint8_t* line, uint8_t* pixels,
                   pcx_progress_fn progress, void* progressContext, DecodeReport* report);

#endif  // CODEC_DECODE_ROWS_H
