// The PCX file layout (128-byte header, image data from offset 128, 256-colour trailer), and
// the rules by which the loader accepts a file and the reasons it refuses one. All of it is
// inline and works on bytes alone; the information routine over the host's files is in
// pcx_info.h.
#ifndef PCX_PCX_HEADER_H
#define PCX_PCX_HEADER_H

#include <stdint.h>

#include "bitmap/bitmap_layout.h"
#include "pcx/pcx.h"

constexpr int32_t PCX_HEADER_BYTES = 128;
constexpr uint8_t PCX_MANUFACTURER = 10;
constexpr uint8_t PCX_VERSION_TRAILER = 5;  // the version that can carry the trailer
constexpr uint8_t PCX_ENCODING_RLE = 1;
constexpr uint8_t PCX_ENCODING_NONE = 0;  // scan lines stored as they are (the reader's rules)
constexpr int32_t PCX_COLORMAP_ENTRIES = 16;
constexpr int32_t PCX_FILLER_BYTES = 58;
constexpr uint8_t PCX_TRAILER_MARK = 12;
constexpr int32_t PCX_TRAILER_BYTES = 769;  // the mark and 256 red, green, blue entries
constexpr int32_t PCX_TRAILER_ENTRIES = 256;
constexpr uint16_t PCX_FORMAT_CODE = 19;
constexpr uint16_t PCX_FORMAT_FLAG = 1;
// The loader holds the whole file and this many zero bytes after it in one block, so the
// largest file it loads is PCX_MAX_FILE_BYTES.
constexpr int32_t PCX_SOURCE_PADDING = 10;
constexpr int64_t PCX_MAX_FILE_BYTES = MAX_BLOCK_BYTES - PCX_SOURCE_PADDING;

// The bytes of the header the module reads, the 16-bit ones little-endian.
constexpr int32_t PCX_OFFSET_XMIN = 4;
constexpr int32_t PCX_OFFSET_COLORMAP = 16;
constexpr int32_t PCX_OFFSET_PLANES = 65;
constexpr int32_t PCX_OFFSET_BYTES_PER_LINE = 66;
constexpr int32_t PCX_OFFSET_PALETTE_INFO = 68;
constexpr uint16_t PCX_PALETTE_GREY = 2;  // PaletteInfo of a grey image

// The header fields the module reads, as unsigned values.
struct PcxHeader {
    uint32_t manufacturer;
    uint32_t version;
    uint32_t encoding;
    uint32_t bitsPerPixel;
    uint32_t xmin, ymin, xmax, ymax;
    uint32_t horizontalDpi, verticalDpi;
    uint32_t planes;
    uint32_t bytesPerLine;
    uint32_t paletteInfo;
};

// The fields of the first available bytes of a header (at most PCX_HEADER_BYTES of them are
// read); fields beyond them are 0.
inline PcxHeader PcxParseHeader(const uint8_t* bytes, int64_t available) {
    auto byteAt = [&](int32_t at) -> uint32_t { return at < available ? bytes[at] : 0u; };
    auto wordAt = [&](int32_t at) -> uint32_t { return byteAt(at) | byteAt(at + 1) << 8; };
    PcxHeader h{};
    h.manufacturer = byteAt(0);
    h.version = byteAt(1);
    h.encoding = byteAt(2);
    h.bitsPerPixel = byteAt(3);
    h.xmin = wordAt(PCX_OFFSET_XMIN);
    h.ymin = wordAt(PCX_OFFSET_XMIN + 2);
    h.xmax = wordAt(PCX_OFFSET_XMIN + 4);
    h.ymax = wordAt(PCX_OFFSET_XMIN + 6);
    h.horizontalDpi = wordAt(PCX_OFFSET_XMIN + 8);
    h.verticalDpi = wordAt(PCX_OFFSET_XMIN + 10);
    h.planes = byteAt(PCX_OFFSET_PLANES);
    h.bytesPerLine = wordAt(PCX_OFFSET_BYTES_PER_LINE);
    h.paletteInfo = wordAt(PCX_OFFSET_PALETTE_INFO);
    return h;
}

// Width and height: Xmax - Xmin + 1 and Ymax - Ymin + 1, zero or less when the edges cross.
constexpr int32_t PcxWidth(const PcxHeader& h) {
    return static_cast<int32_t>(h.xmax) - static_cast<int32_t>(h.xmin) + 1;
}
constexpr int32_t PcxHeight(const PcxHeader& h) {
    return static_cast<int32_t>(h.ymax) - static_cast<int32_t>(h.ymin) + 1;
}

// 1 when (bits per plane, planes) is a layout the module loads: (1,1), (1,4), (4,1), (8,1),
// (8,3).
constexpr int32_t PcxLayoutSupported(int32_t bitsPerPixel, int32_t planes) {
    return (bitsPerPixel == 1 && (planes == 1 || planes == 4)) ||
           (bitsPerPixel == 4 && planes == 1) ||
           (bitsPerPixel == 8 && (planes == 1 || planes == 3));
}

// Bits per pixel of the bitmap a supported layout becomes.
constexpr int32_t PcxBitmapBits(const PcxHeader& h) {
    return static_cast<int32_t>(h.bitsPerPixel * h.planes);
}

// The widest image a plane line of BytesPerLine bytes holds in the header's (supported) layout.
constexpr int64_t PcxPixelsPerLine(const PcxHeader& h) {
    return int64_t{h.bytesPerLine} * 8 / (h.planes == 3 ? 8 : h.bitsPerPixel);
}

// 1 when the colours come from the 256-colour trailer: version 5, 8 bits, 1 plane.
constexpr int32_t PcxHasTrailer(const PcxHeader& h) {
    return h.version == PCX_VERSION_TRAILER && h.bitsPerPixel == 8 && h.planes == 1;
}

// Why a file is refused, in the order the rules check: the codec's error codes (pcx/pcx.h,
// whose pcx_strerror names each for people), PCX_OK when it is read. The module reports every
// one as status 6.
using PcxReason = int32_t;

// The loader's refusal of a file of fileBytes bytes, from its header (parsed from the bytes it
// has) and trailerMark, its byte PCX_TRAILER_BYTES from the end (any value when it is shorter).
inline PcxReason PcxFileProblem(const PcxHeader& h, int64_t fileBytes, uint8_t trailerMark) {
    if (fileBytes <= 0) return PCX_EEMPTY;
    if (h.manufacturer != PCX_MANUFACTURER) return PCX_ENOT_PCX;
    if (fileBytes < PCX_HEADER_BYTES) return PCX_ESHORT_HEADER;
    if (h.encoding != PCX_ENCODING_RLE) return PCX_ENOT_RLE;
    if (!PcxLayoutSupported(static_cast<int32_t>(h.bitsPerPixel), static_cast<int32_t>(h.planes))) {
        return PCX_ELAYOUT;
    }
    if (PcxWidth(h) <= 0 || PcxHeight(h) <= 0) return PCX_ESIZE;
    if (PcxWidth(h) > PcxPixelsPerLine(h)) return PCX_ESHORT_LINES;
    if (BitmapBlockBytes(PcxWidth(h), PcxHeight(h), PcxBitmapBits(h)) < 0) return PCX_ETOO_LARGE;
    if (PcxHasTrailer(h) && (fileBytes < PCX_TRAILER_BYTES || trailerMark != PCX_TRAILER_MARK)) {
        return PCX_ENO_PALETTE;
    }
    return PCX_OK;
}

// The reader's rules (pcx_rules READER): the layouts of files in the wild, uncompressed files,
// and the 256-colour trailer in any version. The module's rules above stay as they are.

// 1 when (bits per plane, planes) is a layout the reader's rules read: the module's five and
// (1,2), (1,3), (2,1), (8,4).
constexpr int32_t PcxReaderLayoutSupported(int32_t bitsPerPixel, int32_t planes) {
    return PcxLayoutSupported(bitsPerPixel, planes) ||
           (bitsPerPixel == 1 && (planes == 2 || planes == 3)) ||
           (bitsPerPixel == 2 && planes == 1) || (bitsPerPixel == 8 && planes == 4);
}

// Bits per pixel of the packed rows of a layout the reader reads: 4 for the 4- and 8-colour
// layouts (1 x 2, 1 x 3, 2 x 1, as 1 x 4 is), 32 for 8 x 4 (blue, green, red, alpha), else
// bits x planes as the module's.
constexpr int32_t PcxPackedBits(const PcxHeader& h) {
    const int32_t bits = PcxBitmapBits(h);
    return bits == 2 || bits == 3 ? 4 : bits;
}

// 1 when the colours of an 8-bit single-plane image may come from a trailer by the reader's
// rules (any version).
constexpr int32_t PcxMayHaveTrailer(const PcxHeader& h) {
    return h.bitsPerPixel == 8 && h.planes == 1;
}

// The reader's refusal of a file of fileBytes bytes from its header, before the colours (the
// trailer is looked for with the image data, codec/decode_rows.cpp). The same checks in the
// same order as PcxFileProblem, with Encoding 0 and the reader's layouts accepted.
inline PcxReason PcxReaderFileProblem(const PcxHeader& h, int64_t fileBytes) {
    if (fileBytes <= 0) return PCX_EEMPTY;
    if (h.manufacturer != PCX_MANUFACTURER) return PCX_ENOT_PCX;
    if (fileBytes < PCX_HEADER_BYTES) return PCX_ESHORT_HEADER;
    if (h.encoding != PCX_ENCODING_RLE && h.encoding != PCX_ENCODING_NONE) return PCX_ENOT_RLE;
    const auto bits = static_cast<int32_t>(h.bitsPerPixel);
    const auto planes = static_cast<int32_t>(h.planes);
    if (!PcxReaderLayoutSupported(bits, planes)) return PCX_ELAYOUT;
    if (PcxWidth(h) <= 0 || PcxHeight(h) <= 0) return PCX_ESIZE;
    // A plane line holds BytesPerLine x 8 / bits per plane pixels in every layout (1 x 3 too).
    if (PcxWidth(h) > int64_t{h.bytesPerLine} * 8 / h.bitsPerPixel) return PCX_ESHORT_LINES;
    const int32_t packed = PcxPackedBits(h);
    const int64_t blockBytes = packed == 32 ? CheckedMulAdd(BitmapRowBytes64(PcxWidth(h), 32),
                                                            PcxHeight(h), BITMAP_HEADER_BYTES)
                                            : BitmapBlockBytes(PcxWidth(h), PcxHeight(h), packed);
    if (blockBytes < 0) return PCX_ETOO_LARGE;
    return PCX_OK;
}

#endif  // PCX_PCX_HEADER_H
