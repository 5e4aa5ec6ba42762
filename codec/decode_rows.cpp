// The decoder's engine: header rules, colours, and each scan line decoded and expanded into
// its row in the format asked for.
#include "codec/decode_rows.h"

#include <string.h>

#include "bitmap/scanline_expand.h"
#include "bitmap/scanline_planes.h"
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

// The first needed bytes of each plane line, needed bytes apart: the line itself when its
// planes are no longer, else those bytes gathered after the line's own (the line buffer has
// room for them). A header may give lines far longer than the image: only the bytes the width
// takes are expanded.
const uint8_t* NeededPlanes(uint8_t* line, const PcxHeader& h, uint32_t needed) {
    if (needed >= h.bytesPerLine || h.planes == 1) return line;
    uint8_t* gathered = line + size_t{h.bytesPerLine} * h.planes;
    for (uint32_t p = 0; p < h.planes; ++p) {
        memcpy(gathered + size_t{p} * needed, line + size_t{p} * h.bytesPerLine, needed);
    }
    return gathered;
}

// One packed row from the decoded scan line: the bitmap row the module's blocks hold.
// planeBytes is the bytes of each plane line that the width takes; streamed rows of 24 bits go
// past the cache.
void PackedRow(uint8_t* row, uint8_t* line, uint8_t* pixels, const PcxHeader& h, uint32_t width,
               uint32_t planeBytes, bool streamed) {
    if (h.planes == 1 && h.bitsPerPixel == 2) {
        // CGA pixels widen into nibbles.
        UnpackTwoBitLine(pixels, line, planeBytes);
        PackBitmapRow(row, pixels, width, 4);
    } else if (h.planes == 4 && h.bitsPerPixel == 8) {
        MergeQuadPlanes(row, line, h.bytesPerLine, width, true);
    } else if (h.planes == 1) {
        // Expanding a single plane and packing it gives its first bytes.
        CopyPlaneLineToRow(row, line, width, h.bitsPerPixel);
    } else if (h.planes == 3 && h.bitsPerPixel == 8) {
        // Merging three planes and packing the triples interleaves them blue first.
        if (streamed) {
            StreamTriplePlanesToRow(row, line, h.bytesPerLine, width);
        } else {
            CopyTriplePlanesToRow(row, line, h.bytesPerLine, width);
        }
    } else if (h.planes == 4 && h.bitsPerPixel == 1) {
        // Merging four bit planes and packing the indices puts them in nibbles.
        CopyFourPlanesToRow(row, line, h.bytesPerLine, width);
    } else {
        // 1 bit in 2 or 3 planes: indices below 4 or 8, packed as nibbles.
        MergePlaneLines(pixels, NeededPlanes(line, h, planeBytes), planeBytes, h.planes,
                        h.bitsPerPixel);
        PackBitmapRow(row, pixels, width, static_cast<uint32_t>(PcxPackedBits(h)));
    }
}

// The pixels of the decoded scan line, one entry per pixel: an index, red, green, blue at 24
// bits, or red, green, blue, alpha at 32. Returns where they are (the line itself at 8 bits in
// one plane). Only the planeBytes of each plane line that the width takes are expanded.
const uint8_t* PixelEntries(uint8_t* line, uint8_t* pixels, const PcxHeader& h, uint32_t width,
                            uint32_t planeBytes) {
    if (h.planes == 1 && h.bitsPerPixel == 8) return line;
    if (h.planes == 1 && h.bitsPerPixel == 2) {
        UnpackTwoBitLine(pixels, line, planeBytes);
    } else if (h.planes == 4 && h.bitsPerPixel == 8) {
        MergeQuadPlanes(pixels, line, h.bytesPerLine, width, false);
    } else if (h.planes == 1) {
        UnpackPlaneLine(pixels, line, planeBytes, 1, h.bitsPerPixel);
    } else {
        MergePlaneLines(pixels, NeededPlanes(line, h, planeBytes), planeBytes, h.planes,
                        h.bitsPerPixel);
    }
    return pixels;
}

// Red, green, blue (and alpha when channels is 4: the file's at 32 bits, else 255) for each
// of width entries.
void ColourRow(uint8_t* row, const uint8_t* entries, uint32_t width, uint32_t channels,
               const PcxHeader& h, const PcxColours& colours) {
    if (PcxBitmapBits(h) == 32) {
        if (channels == 4) {
            memcpy(row, entries, size_t{width} * 4);
            return;
        }
        for (uint32_t x = 0; x < width; ++x, row += 3, entries += 4) {
            row[0] = entries[0];
            row[1] = entries[1];
            row[2] = entries[2];
        }
        return;
    }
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

// The 16 colours of the CGA and of the EGA's default palette: black, blue, green, cyan, red,
// magenta, brown, light grey, then the same bright.
constexpr uint8_t kStandardPalette[16 * 3] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0xAA,
    0x00, 0xAA, 0xAA, 0x55, 0x00, 0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF,
    0x55, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF};

// The four colours of a CGA image from the header's CGA bytes: the background (entry 0) is
// the standard colour in the top 4 bits of the colour map's first byte; the foreground
// palette is in the top 3 bits of its fourth byte: colour burst off (the mode without colour
// burst: cyan, red, light grey), palette (0: green, red, brown; 1: cyan, magenta, light
// grey), intensity (the bright forms).
void CgaColours(uint8_t* rgb, const uint8_t* colormap) {
    const uint32_t background = colormap[0] >> 4;
    const uint32_t foreground = colormap[3] >> 5;
    const bool noBurst = (foreground & 4) != 0;
    const bool second = (foreground & 2) != 0;
    const uint32_t bright = (foreground & 1) != 0 ? 8 : 0;
    const uint32_t green[3] = {2, 4, 6}, cyan[3] = {3, 5, 7}, mono[3] = {3, 4, 7};
    const uint32_t* three = noBurst ? mono : second ? cyan : green;
    memcpy(rgb, kStandardPalette + 3 * background, 3);
    for (uint32_t i = 0; i < 3; ++i)
        memcpy(rgb + 3 * (i + 1), kStandardPalette + 3 * (three[i] + bright), 3);
}

// The reader's 256-colour trailer of an 8-bit single-plane image: 769 bytes from the end with
// its mark (at version 5 as the module takes it; at other versions only where the image data
// has ended), else the mark right after the image data with 768 bytes after it. Null when
// there is none.
const uint8_t* ReaderTrailer(const uint8_t* data, size_t size, const PcxHeader& h) {
    const bool atEnd =
        size >= size_t{PCX_TRAILER_BYTES} && data[size - PCX_TRAILER_BYTES] == PCX_TRAILER_MARK;
    if (atEnd && h.version == PCX_VERSION_TRAILER) return data + size - PCX_TRAILER_BYTES + 1;
    bool complete = false;
    const size_t dataEnd = PcxImageDataEnd(data, size, h, &complete);
    if (atEnd && size - PCX_TRAILER_BYTES >= dataEnd) return data + size - PCX_TRAILER_BYTES + 1;
    if (complete && size - dataEnd >= size_t{PCX_TRAILER_BYTES} &&
        data[dataEnd] == PCX_TRAILER_MARK) {
        return data + dataEnd + 1;
    }
    return nullptr;
}

// The reader's colours (README, "Where the colours come from"), or PCX_ENO_PALETTE.
int32_t ReaderColours(const uint8_t* data, size_t size, const PcxHeader& h, PcxColours* colours) {
    memset(colours->rgb, 0, sizeof colours->rgb);
    colours->fromTrailer = false;
    colours->warnings = 0;
    const int32_t bits = PcxBitmapBits(h);
    colours->entries = bits >= 24 ? 0 : uint32_t{1} << bits;
    if (bits >= 24) return PCX_OK;
    const uint8_t* colormap = data + PCX_OFFSET_COLORMAP;
    const bool noPalette = h.version == 0 || h.version == 3;  // the versions without one
    if (PcxMayHaveTrailer(h)) {
        const uint8_t* trailer = ReaderTrailer(data, size, h);
        if (trailer != nullptr) {
            memcpy(colours->rgb, trailer, PCX_TRAILER_ENTRIES * 3);
            colours->fromTrailer = true;
        } else if (h.paletteInfo == PCX_PALETTE_GREY) {
            for (uint32_t i = 0; i < 256; ++i) memset(colours->rgb + 3 * i, static_cast<int>(i), 3);
        } else if (h.version == PCX_VERSION_TRAILER) {
            return PCX_ENO_PALETTE;
        } else {
            memcpy(colours->rgb, colormap, PCX_COLORMAP_ENTRIES * 3);
        }
    } else if (bits == 4 && noPalette) {
        memcpy(colours->rgb, kStandardPalette, sizeof kStandardPalette);
    } else if (h.bitsPerPixel == 2 && (noPalette || h.version == 2)) {
        CgaColours(colours->rgb, colormap);
    } else {
        memcpy(colours->rgb, colormap, PCX_COLORMAP_ENTRIES * 3);
        if (bits == 1 && memcmp(colormap, colormap + 3, 3) == 0) {
            // Two entries of one colour would show nothing: black and white, as the readers
            // of files in the wild show them.
            memset(colours->rgb, 0, 3);
            memset(colours->rgb + 3, 255, 3);
            colours->warnings |= PCX_WARN_BW_PALETTE;
        }
    }
    return PCX_OK;
}

}  // namespace

size_t PcxImageDataEnd(const uint8_t* data, size_t size, const PcxHeader& h, bool* complete) {
    uint64_t left = uint64_t{h.bytesPerLine} * h.planes * static_cast<uint64_t>(PcxHeight(h));
    size_t at = PCX_HEADER_BYTES;
    if (h.encoding == PCX_ENCODING_NONE) {
        *complete = size - at >= left;
        return *complete ? at + static_cast<size_t>(left) : size;
    }
    while (left > 0 && at < size) {
        const uint32_t code = data[at++];
        uint64_t count = 1;
        if (code >= 192) {
            count = code - 192;
            if (at == size) break;
            ++at;
        }
        left -= count < left ? count : left;
    }
    *complete = left == 0;
    return at;
}

int32_t PcxCheckFile(const uint8_t* data, size_t size, int32_t rules, uint64_t maxPixels,
                     PcxHeader* header, PcxColours* colours) {
    const int64_t fileBytes =
        size > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
    *header = PcxParseHeader(data, fileBytes);
    const bool reader = rules != PCX_RULES_MODULE;
    const uint8_t mark = fileBytes >= PCX_TRAILER_BYTES ? data[size - PCX_TRAILER_BYTES] : 0;
    const int32_t problem = reader ? PcxReaderFileProblem(*header, fileBytes)
                                   : PcxFileProblem(*header, fileBytes, mark);
    if (problem != PCX_OK) return problem;
    const uint64_t pixels = uint64_t(PcxWidth(*header)) * uint64_t(PcxHeight(*header));
    if (maxPixels != 0 && pixels > maxPixels) return PCX_EPIXEL_LIMIT;
    if (reader) {
        PcxColours found;
        return ReaderColours(data, size, *header, colours != nullptr ? colours : &found);
    }
    if (colours == nullptr) return PCX_OK;

    memset(colours->rgb, 0, sizeof colours->rgb);
    const int32_t bits = PcxBitmapBits(*header);
    colours->entries = bits == 24 ? 0 : uint32_t{1} << bits;
    const bool fromTrailer = PcxHasTrailer(*header) != 0;
    const uint8_t* entry =
        fromTrailer ? data + size - PCX_TRAILER_BYTES + 1 : data + PCX_OFFSET_COLORMAP;
    const size_t entries = fromTrailer ? PCX_TRAILER_ENTRIES : PCX_COLORMAP_ENTRIES;
    memcpy(colours->rgb, entry, entries * 3);
    colours->fromTrailer = fromTrailer;
    colours->warnings = 0;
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

namespace {

// An uncompressed scan line: the bytes there are, zeros for the rest; a line cut short leaves
// the cursor past the end, as the run-length decoder's reads do.
void CopyStoredLine(uint8_t* line, uint32_t length, PcxSource* source) {
    const size_t available =
        source->cursor < source->end ? static_cast<size_t>(source->end - source->cursor) : 0;
    const size_t taken = available < length ? available : length;
    if (taken > 0) memcpy(line, source->cursor, taken);
    if (taken < length) memset(line + taken, 0, length - taken);
    source->cursor = taken < length ? source->end + 1 : source->cursor + taken;
}

void ReadScanLine(uint8_t* line, uint32_t length, RunState* run, PcxSource* source, bool stored) {
    if (stored) {
        CopyStoredLine(line, length, source);
    } else {
        DecodeScanLine(line, length, run, source);
    }
}

// Whether the data from at to end holds a whole scan line of length bytes after the run in
// hand: codes (run-length coded) or the bytes themselves (stored).
bool LineInData(const uint8_t* at, const uint8_t* end, RunState run, uint32_t length, bool stored) {
    if (stored) return at <= end && static_cast<size_t>(end - at) >= length;
    uint64_t have = run.count;
    while (have < length) {
        if (at >= end) return false;
        const uint8_t code = *at++;
        if (code >= 192) {
            if (at >= end) return false;
            ++at;
            have += code - 192u;
        } else {
            ++have;
        }
    }
    return true;
}

}  // namespace

int32_t DecodeRows(PcxSource* source, const PcxHeader& h, const PcxColours& colours,
                   const DecodeTarget& target, uint8_t* line, uint8_t* pixels,
                   pcx_progress_fn progress, void* progressContext, DecodeReport* report) {
    const int32_t bits = PcxPackedBits(h);
    if (target.format == PCX_FORMAT_INDEX && bits >= 24) return PCX_EFORMAT;
    const bool stored = h.encoding == PCX_ENCODING_NONE;
    const auto width = static_cast<uint32_t>(PcxWidth(h));
    const auto height = static_cast<uint32_t>(PcxHeight(h));
    const uint32_t lineBytes = h.bytesPerLine * h.planes;
    const bool packed = target.format == PCX_FORMAT_PACKED;
    const size_t rowBytes = packed ? static_cast<size_t>(BitmapRowBytes64(width, bits))
                                   : size_t{width} * FormatBits(target.format, bits) / 8;
    // A single plane line that fits in its packed row is decoded straight into it (but CGA
    // lines, whose pixels widen).
    const bool intoRow = packed && h.planes == 1 && h.bitsPerPixel != 2 && lineBytes <= rowBytes;
    // The copies of the module's layouts store the bytes of a packed row that the pixels take;
    // the others or into the row.
    const bool storesRow = PcxLayoutSupported(static_cast<int32_t>(h.bitsPerPixel),
                                              static_cast<int32_t>(h.planes)) != 0;
    const size_t pixelBytes = static_cast<size_t>((uint64_t{width} * bits + 7) / 8);
    // Bytes of each plane line that hold the width's pixels.
    const auto planeBytes = static_cast<uint32_t>((uint64_t{width} * h.bitsPerPixel + 7) / 8);
    const bool streamed =
        packed && target.pagesWritten && uint64_t{rowBytes} * height >= kStreamedBitmapBytes;

    report->rowsWhole = height;
    report->warnings = 0;
    RunState run{0, 0};
    bool exhausted = false;
    const uint8_t* lastLine = nullptr;  // where the last scan line's codes start
    RunState lastRun{0, 0};
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* row = target.firstRow + static_cast<ptrdiff_t>(r) * target.stride;
        if (r == height - 1) {
            lastLine = source->cursor;
            lastRun = run;
        }
        // Once the data has run out with no run pending, every further line decodes to zeros.
        // An uncompressed file has run out once its cursor is at the end.
        const bool ranOut =
            stored ? source->cursor >= source->end && lineBytes != 0 : source->cursor > source->end;
        if (!exhausted && ranOut && (run.count == 0 || run.value == 0)) {
            exhausted = true;
            report->rowsWhole = r;
            report->warnings |= PCX_WARN_TRUNCATED;
            memset(line, 0, lineBytes);
        }
        if (packed && !target.zeroFilled) {
            // Zeros where the pixels leave the row's bytes as they were.
            const size_t kept = exhausted || !storesRow ? 0 : intoRow ? lineBytes : pixelBytes;
            memset(row + kept, 0, rowBytes - kept);
        }
        if (packed && exhausted) {
            // Zeros, which the row already holds.
        } else if (intoRow) {
            ReadScanLine(row, lineBytes, &run, source, stored);
            ClearPastPixels(row, width, h.bitsPerPixel, lineBytes);
        } else {
            if (!exhausted) ReadScanLine(line, lineBytes, &run, source, stored);
            if (packed) {
                PackedRow(row, line, pixels, h, width, planeBytes, streamed);
            } else {
                const uint8_t* entries = PixelEntries(line, pixels, h, width, planeBytes);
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
    // Data that ends inside the last line leaves the cursor where a whole file's read of the
    // code after its last line also leaves it: that line's codes are counted.
    if (!exhausted && lastLine != nullptr &&
        !LineInData(lastLine, source->end, lastRun, lineBytes, stored)) {
        report->warnings |= PCX_WARN_TRUNCATED;
    }
    return PCX_OK;
}
