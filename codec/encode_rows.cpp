// The encoder's engine: layout, header and trailer bytes, and the coded scan lines.
#include "codec/encode_rows.h"

#include <string.h>

#include "bitmap/scanline_expand.h"
#include "bitmap/scanline_planes.h"
#include "bitmap/scanline_split.h"
#include "pcx/pcx_rle.h"

namespace {

// Writes count colour entries, red, green, blue, from the colours (as far as they hold
// entries), then white up to total entries.
void FormColourEntries(uint8_t* to, const PcxSaveColours& colours, int32_t count, int32_t total) {
    int32_t taken = count < colours.available ? count : colours.available;
    if (taken > total) taken = total;
    if (taken < 0) taken = 0;
    if (taken > 0) memcpy(to, colours.rgb, static_cast<size_t>(taken) * 3);
    memset(to + 3 * taken, 255, static_cast<size_t>(total - taken) * 3);
}

void PutWord(uint8_t* to, uint32_t value) {
    to[0] = static_cast<uint8_t>(value & 0xFF);
    to[1] = static_cast<uint8_t>((value / 256) & 0xFF);
}

// Red, green and blue plane lines of an RGB row; the bytes from width up to bytesPerLine of
// each plane line are 0.
void SplitRgbEntries(uint8_t* planes, const uint8_t* row, uint32_t width, uint32_t bytesPerLine) {
    uint8_t* red = planes;
    uint8_t* green = planes + bytesPerLine;
    uint8_t* blue = planes + 2 * size_t{bytesPerLine};
    for (uint32_t c = 0; c < width; ++c, row += 3) {
        red[c] = row[0];
        green[c] = row[1];
        blue[c] = row[2];
    }
    for (uint32_t c = width; c < bytesPerLine; ++c) red[c] = green[c] = blue[c] = 0;
}

// Index x of a row of indices: INDEX bytes, or PACKED rows of rowBits from the most
// significant bit down.
uint32_t IndexAt(const uint8_t* row, int32_t format, int32_t rowBits, uint32_t x) {
    if (format == PCX_FORMAT_INDEX || rowBits == 8) return row[x];
    const uint32_t bit = x * static_cast<uint32_t>(rowBits);
    const uint32_t shift = 8 - static_cast<uint32_t>(rowBits) - bit % 8;
    return (row[bit / 8] >> shift) & ((1u << rowBits) - 1);
}

// The plane lines of a row of indices in any of the reader's index layouts, a pixel at a time:
// each plane line of a layout of 1 bit per plane holds bit p of every index; a single plane
// holds the indices at its bits per pixel.
void SplitIndexRow(uint8_t* planes, const uint8_t* row, const PcxSaveLayout& layout,
                   int32_t format) {
    const auto width = static_cast<uint32_t>(layout.width);
    const uint32_t lineBytes = layout.bytesPerLine * layout.planes;
    memset(planes, 0, lineBytes);
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t index = IndexAt(row, format, layout.rowBits, x);
        if (layout.planes == 1) {
            const uint32_t bit = x * layout.bitsPerPixel;
            planes[bit / 8] = static_cast<uint8_t>(planes[bit / 8] |
                                                   index << (8 - layout.bitsPerPixel - bit % 8));
        } else {
            for (uint32_t p = 0; p < layout.planes; ++p) {
                if ((index >> p & 1) != 0) {
                    planes[p * layout.bytesPerLine + x / 8] |=
                        static_cast<uint8_t>(0x80u >> (x % 8));
                }
            }
        }
    }
}

// The plane lines of one row, in PCX plane order, for the layout.
void SplitRow(uint8_t* planes, const uint8_t* row, const PcxSaveLayout& layout, int32_t format) {
    const auto width = static_cast<uint32_t>(layout.width);
    const bool packed = format == PCX_FORMAT_PACKED;
    if (format == PCX_FORMAT_RGB8) {
        SplitRgbEntries(planes, row, width, layout.bytesPerLine);
    } else if (format == PCX_FORMAT_RGBA8 || (packed && layout.rowBits == 32)) {
        SplitQuadRow(planes, row, width, layout.bytesPerLine, packed);
    } else if (format == PCX_FORMAT_INDEX && layout.planes != 1) {
        SplitIndexRow(planes, row, layout, format);
    } else if (format == PCX_FORMAT_INDEX) {
        if (layout.bits == 8) {
            memcpy(planes, row, width);
            memset(planes + width, 0, layout.bytesPerLine - width);
        } else {
            memset(planes, 0, layout.bytesPerLine);
            PackBitmapRow(planes, row, width, static_cast<uint32_t>(layout.bits));
        }
    } else if (layout.rowBits == 24) {
        SplitRgbRow(planes, row, width, layout.bytesPerLine);
    } else if (layout.planes == 1 && layout.rowBits == layout.bits) {
        // Packed rows of fewer bits already hold the pixels in PCX bit order.
        memcpy(planes, row, layout.bytesPerLine);
    } else {
        SplitIndexRow(planes, row, layout, format);
    }
}

// Whether every row is its own plane line: packed rows of a single plane at the file's bits,
// whose first bytesPerLine bytes SplitRow would copy as they are.
bool RowIsPlaneLine(const PcxSaveLayout& layout, int32_t format) {
    return format == PCX_FORMAT_PACKED && layout.planes == 1 && layout.rowBits == layout.bits;
}

// Such a row is coded where it is when the line before it coded to at most 1/kDirectShare of
// its bytes: long runs, which the coder passes over faster than a copy would move them. Lines
// of few runs are copied first, which measures faster for them.
constexpr uint32_t kDirectShare = 4;

// Asks for the bytes of the next row while this one is coded, so that the coder and the copy
// find them in the cache instead of waiting for each line of them in turn.
inline void PrefetchRow(const uint8_t* row, uint32_t bytes) {
    for (uint32_t k = 0; k < bytes; k += 64) __builtin_prefetch(row + k);
}

}  // namespace

int32_t PcxModuleSaveLayout(int32_t width, int32_t height, int32_t bits, PcxSaveLayout* layout) {
    if (width <= 0 || height <= 0) return 0;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;
    const auto w = static_cast<uint32_t>(width);
    uint32_t bytesPerLine = bits == 1 ? (w + 7) / 8 : bits == 4 ? (4 * w + 7) / 8 : w;
    // Even where the field allows: an odd 65535 stays, as in the files the loader takes at
    // that width, so that every bitmap it makes can be saved again.
    if (bytesPerLine % 2 != 0 && bytesPerLine < 65535) ++bytesPerLine;
    // Xmax, Ymax and BytesPerLine are 16-bit fields: an image they cannot describe would be
    // written as a file that loads as something else.
    if (width > 65536 || height > 65536 || bytesPerLine > 65535) return 0;
    layout->width = width;
    layout->height = height;
    layout->bits = bits;
    layout->bitsPerPixel = bits == 24 ? 8 : static_cast<uint32_t>(bits);
    layout->planes = bits == 24 ? 3 : 1;
    layout->bytesPerLine = bytesPerLine;
    layout->rowBits = bits;
    return 1;
}

int32_t PcxReaderSaveLayout(int32_t width, int32_t height, uint32_t bitsPerPlane, uint32_t planes,
                            int32_t rowBits, PcxSaveLayout* layout) {
    const bool known = (bitsPerPlane == 1 && planes >= 1 && planes <= 4) ||
                       (bitsPerPlane == 4 && planes == 1) ||
                       (bitsPerPlane == 8 && (planes == 1 || planes == 3 || planes == 4));
    if (!known || width <= 0 || height <= 0) return 0;
    uint32_t bytesPerLine = static_cast<uint32_t>((int64_t{width} * bitsPerPlane + 7) / 8);
    if (bytesPerLine % 2 != 0 && bytesPerLine < 65535) ++bytesPerLine;
    if (width > 65536 || height > 65536 || bytesPerLine > 65535) return 0;
    layout->width = width;
    layout->height = height;
    layout->bits = static_cast<int32_t>(bitsPerPlane * planes);
    layout->bitsPerPixel = bitsPerPlane;
    layout->planes = planes;
    layout->bytesPerLine = bytesPerLine;
    layout->rowBits = rowBits;
    return 1;
}

void FormPcxHeader(const PcxSaveLayout& layout, const PcxSaveColours& colours, uint32_t hdpi,
                   uint32_t vdpi, uint8_t header[PCX_HEADER_BYTES]) {
    memset(header, 0, PCX_HEADER_BYTES);
    header[0] = PCX_MANUFACTURER;
    header[1] = PCX_VERSION_TRAILER;
    header[2] = PCX_ENCODING_RLE;
    header[3] = static_cast<uint8_t>(layout.bitsPerPixel);
    PutWord(header + 8, static_cast<uint32_t>(layout.width - 1));
    PutWord(header + 10, static_cast<uint32_t>(layout.height - 1));
    PutWord(header + 12, hdpi);
    PutWord(header + 14, vdpi);
    // A 1- or 4-bit file has no other place for its colours: a table longer than its pixels
    // can index gives its first entries, not white.
    const bool inHeader =
        colours.count >= 1 && (colours.count <= PCX_COLORMAP_ENTRIES || layout.bits < 8);
    FormColourEntries(header + PCX_OFFSET_COLORMAP, colours, inHeader ? colours.count : 0,
                      PCX_COLORMAP_ENTRIES);
    header[PCX_OFFSET_PLANES] = static_cast<uint8_t>(layout.planes);
    PutWord(header + PCX_OFFSET_BYTES_PER_LINE, layout.bytesPerLine);
    PutWord(header + 68, 1);
}

uint32_t FormPcxTrailer(const PcxSaveLayout& layout, const PcxSaveColours& colours,
                        uint8_t trailer[PCX_TRAILER_BYTES]) {
    // Every 8-bit image carries the trailer, so that the file's 256 colours are its own.
    if (colours.count <= PCX_COLORMAP_ENTRIES && layout.bits != 8) return 0;
    trailer[0] = PCX_TRAILER_MARK;
    FormColourEntries(trailer + 1, colours, colours.count, PCX_TRAILER_ENTRIES);
    return PCX_TRAILER_BYTES;
}

int64_t EncodeLineBufferBytes(const PcxSaveLayout& layout) {
    return int64_t{layout.bytesPerLine} * layout.planes * 8;
}

int32_t EncodeRows(const PcxSaveLayout& layout, const EncodeSource& source, uint8_t* planes,
                   uint8_t* outputs, pcx_write_fn write, void* writeContext,
                   pcx_progress_fn progress, void* progressContext) {
    const uint32_t lineBytes = layout.bytesPerLine * layout.planes;
    const int64_t bufferBytes = EncodeLineBufferBytes(layout);
    // Coded lines gather in the output buffer while it has room for one more (a coded line
    // takes at most 2 x lineBytes), and go to the file together.
    const int64_t flushAt = bufferBytes - 2 * int64_t{lineBytes};
    const auto height = static_cast<uint32_t>(layout.height);
    const bool rowIsLine = RowIsPlaneLine(layout, source.format);
    uint32_t pending = 0;
    uint32_t lastCoded = lineBytes;
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* row = source.firstRow + static_cast<ptrdiff_t>(r) * source.stride;
        if (r + 1 < height) PrefetchRow(row + source.stride, lineBytes);
        const uint8_t* line = row;
        if (!rowIsLine || lastCoded > lineBytes / kDirectShare) {
            SplitRow(planes, row, layout, source.format);
            line = planes;
        }
        lastCoded = EncodeScanLine(line, lineBytes, outputs + pending);
        pending += lastCoded;
        if (pending > flushAt || r == height - 1) {
            if (write(writeContext, outputs, pending) != 0) return PCX_EWRITE;
            pending = 0;
        }
        if (progress != nullptr && progress(progressContext, r, height) == 0) {
            return PCX_ECANCELLED;
        }
    }
    return PCX_OK;
}
