// The decoder's engine: header rules, colours, and each scan line decoded and expanded into
// its row in the format asked for.
#include "codec/decode_rows.h"

#include <string.h>

#include "bitmap/scanline_expand.h"
#include "bitmap/scanline_quads.h"
#include "common/checked_size.h"

namespace {

// Clears the bits of a row's first length bytes that follow its width pixels, which leaves
// the row as copying the pixels into it zero-filled would (CopyPlaneLineToRow).
void ClearPastPixels(uint8_t* row, uint32_t width, uint32_t bits, uint32_t length) {
    const uint64_t rowBits = uint64_t{width} * bits;
    auto whole = static_cast<uint32_t>(rowBits / 8);
    const auto rest = static_cast<uint32_t>(rowBits % 8);
    if (rest != 0) {
        row[whole] = static_cast<uint8_t>(row[whole] & (0xFF00u >> rest));
        ++whole;
    }
    if (whole < length) memset(row + whole, 0, length - whole);
}

// One packed row from the decoded scan line: the bitmap row the module's blocks hold.
void PackedRow(uint8_t* row, const uint8_t* line, uint8_t* pixels, const PcxHeader& h,
               uint32_t width) {
    if (h.planes == 1) {
        // Expanding a single plane and packing it gives its first bytes.
        CopyPlaneLineToRow(row, line, width, h.bitsPerPixel);
    } else if (h.planes == 3 && h.bitsPerPixel == 8) {
        // Merging three planes and packing the triples interleaves them blue first.
        CopyTriplePlanesToRow(row, line, h.bytesPerLine, width);
    } else if (h.planes == 4 && h.bitsPerPixel == 1) {
        // Merging four bit planes and packing the indices puts them in nibbles.
        CopyFourPlanesToRow(row, line, h.bytesPerLine, width);
    } else {
        MergePlaneLines(pixels, line, h.bytesPerLine, h.planes, h.bitsPerPixel);
        PackBitmapRow(row, pixels, width, static_cast<uint32_t>(PcxBitmapBits(h)));
    }
}

// The pixels of the decoded scan line, one entry per pixel: an index, or red, green, blue at
// 24 bits. Returns where they are (the line itself at 8 bits in one plane).
const uint8_t* PixelEntries(const uint8_t* line, uint8_t* pixels, const PcxHeader& h) {
    if (h.planes == 1 && h.bitsPerPixel == 8) return line;
    if (h.planes == 1) {
        UnpackPlaneLine(pixels, line, h.bytesPerLine, 1, h.bitsPerPixel);
    } else {
        MergePlaneLines(pixels, line, h.bytesPerLine, h.planes, h.bitsPerPixel);
    }
    return pixels;
}

// Red, green, blue (and alpha 255 when channels is 4) for each of width entries.
void ColourRow(uint8_t* row, const uint8_t* entries, uint32_t width, uint32_t channels,
               const PcxHeader& h, const PcxColours& colours) {
    if (PcxBitmapBits(h) == 24) {
        if (channels == 3) {
            memcpy(row, entries, size_t{width} * 3);
            return;
        }
        for (uint32_t x = 0; x < width; ++x, row += 4, entries += 3) {
            row[0] = entries[0];
            row[1] = entries[1];
            row[2] = entries[2];
            row[3] = 255;
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x, row += channels) {
        const uint8_t* rgb = colours.rgb + 3 * entries[x];
        row[0] = rgb[0];
        row[1] = rgb[1];
        row[2] = rgb[2];
        if (channels == 4) row[3] = 255;
    }
}

}  // namespace

int32_t PcxCheckFile(const uint8_t* data, size_t size, int32_t rules, uint64_t maxPixels,
                     PcxHeader* header, PcxColours* colours) {
    (void)rules;
    const int64_t fileBytes =
        size > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
    *header = PcxParseHeader(data, fileBytes);
    const uint8_t mark = fileBytes >= PCX_TRAILER_BYTES ? data[size - PCX_TRAILER_BYTES] : 0;
    const int32_t problem = PcxFileProblem(*header, fileBytes, mark);
    if (problem != PCX_OK) return problem;
    const uint64_t pixels = uint64_t(PcxWidth(*header)) * uint64_t(PcxHeight(*header));
    if (maxPixels != 0 && pixels > maxPixels) return PCX_EPIXEL_LIMIT;
    if (colours == nullptr) return PCX_OK;

    memset(colours->rgb, 0, sizeof colours->rgb);
    const int32_t bits = PcxBitmapBits(*header);
    colours->entries = bits == 24 ? 0 : uint32_t{1} << bits;
    const bool fromTrailer = PcxHasTrailer(*header) != 0;
    const uint8_t* entry =
        fromTrailer ? data + size - PCX_TRAILER_BYTES + 1 : data + PCX_OFFSET_COLORMAP;
    const size_t entries = fromTrailer ? PCX_TRAILER_ENTRIES : PCX_COLORMAP_ENTRIES;
    memcpy(colours->rgb, entry, entries * 3);
    return PCX_OK;
}

uint32_t FormatBits(int32_t format, int32_t packedBits) {
    switch (format) {
        case PCX_FORMAT_INDEX:
            return 8;
        case PCX_FORMAT_RGB8:
            return 24;
        case PCX_FORMAT_RGBA8:
            return 32;
        default:
            return static_cast<uint32_t>(packedBits);
    }
}

int64_t DecodeLineBufferBytes(const PcxHeader& header) {
    return int64_t{header.bytesPerLine} * header.planes * 8;
}

int32_t DecodeRows(PcxSource* source, const PcxHeader& h, const PcxColours& colours,
                   const DecodeTarget& target, uint8_t* line, uint8_t* pixels,
                   pcx_progress_fn progress, void* progressContext, DecodeReport* report) {
    const int32_t bits = PcxBitmapBits(h);
    if (target.format == PCX_FORMAT_INDEX && bits == 24) return PCX_EFORMAT;
    const auto width = static_cast<uint32_t>(PcxWidth(h));
    const auto height = static_cast<uint32_t>(PcxHeight(h));
    const uint32_t lineBytes = h.bytesPerLine * h.planes;
    const bool packed = target.format == PCX_FORMAT_PACKED;
    const size_t rowBytes = packed ? static_cast<size_t>(BitmapRowBytes64(width, bits))
                                   : size_t{width} * FormatBits(target.format, bits) / 8;
    // A single plane line that fits in its packed row is decoded straight into it.
    const bool intoRow = packed && h.planes == 1 && lineBytes <= rowBytes;

    report->rowsWhole = height;
    report->warnings = 0;
    RunState run{0, 0};
    bool exhausted = false;
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* row = target.firstRow + static_cast<ptrdiff_t>(r) * target.stride;
        // Once the data has run out with no run pending, every further line decodes to zeros.
        if (!exhausted && source->cursor > source->end && (run.count == 0 || run.value == 0)) {
            exhausted = true;
            report->rowsWhole = r;
            report->warnings |= PCX_WARN_TRUNCATED;
            memset(line, 0, lineBytes);
        }
        if (packed && !target.zeroFilled) memset(row, 0, rowBytes);
        if (packed && exhausted) {
            // Zeros, which the row already holds.
        } else if (intoRow) {
            DecodeScanLine(row, lineBytes, &run, source);
            ClearPastPixels(row, width, h.bitsPerPixel, lineBytes);
        } else {
            if (!exhausted) DecodeScanLine(line, lineBytes, &run, source);
            if (packed) {
                PackedRow(row, line, pixels, h, width);
            } else {
                const uint8_t* entries = PixelEntries(line, pixels, h);
                if (target.format == PCX_FORMAT_INDEX) {
                    memcpy(row, entries, width);
                } else {
                    ColourRow(row, entries, width, target.format == PCX_FORMAT_RGBA8 ? 4 : 3, h,
                              colours);
                }
            }
        }
        if (progress != nullptr && progress(progressContext, r, height) == 0) {
            return PCX_ECANCELLED;
        }
    }
    return PCX_OK;
}
