// Loading: the whole file into one block, the header checked, the colours taken, and each
// scan line decoded, expanded and packed into a new bitmap block.
#include "bitmap/pcx_load.h"

#include <algorithm>
#include <cstring>

#include "bitmap/bitmap_block.h"
#include "bitmap/scanline_expand.h"
#include "bitmap/scanline_quads.h"
#include "bitmap/working_buffer.h"
#include "common/checked_size.h"
#include "module/module_shared.h"
#include "pcx/pcx_header.h"

namespace {

constexpr int32_t kReadChunk = 32767;

// What one load holds; everything but a returned bitmap is released by ReleaseLoad.
struct LoadHold {
    const uint8_t* fileStart;  // locked file block
    HGLOBAL bitmap;
    uint8_t* lineBuffer;   // locked scan-line buffer
    uint8_t* pixelBuffer;  // locked pixel buffer
};

// Header values the decoding needs.
struct PcxImage {
    PcxHeader header;
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
};

void ReleaseLoad(LoadHold* hold, bool keepBitmap) {
    ReleaseWorkingBuffer(hold->fileStart);
    ReleaseWorkingBuffer(hold->lineBuffer);
    ReleaseWorkingBuffer(hold->pixelBuffer);
    if (hold->bitmap != nullptr) {
        GlobalUnlock(hold->bitmap);
        if (!keepBitmap) GlobalFree(hold->bitmap);
    }
    *hold = LoadHold{};
}

// Checks the file by the header's rules and takes its colours: from the header's colour map,
// black after its 16 entries, or from the trailer. Leaves the cursor at the image data.
PcxReason ReadHeader(PcxSource* source, const uint8_t* start, PcxImage* image) {
    const int64_t fileBytes = source->end - start;
    image->header = PcxParseHeader(start, fileBytes);
    const uint8_t* trailer =
        fileBytes >= PCX_TRAILER_BYTES ? source->end - PCX_TRAILER_BYTES : start;
    const PcxReason reason = PcxFileProblem(image->header, fileBytes, trailer[0]);
    if (reason != PCX_REASON_NONE) return reason;

    std::memset(image->red, 0, sizeof image->red);
    std::memset(image->green, 0, sizeof image->green);
    std::memset(image->blue, 0, sizeof image->blue);
    const bool fromTrailer = PcxHasTrailer(image->header) != 0;
    const uint8_t* entry = fromTrailer ? trailer + 1 : start + PCX_OFFSET_COLORMAP;
    const int32_t entries = fromTrailer ? PCX_TRAILER_ENTRIES : PCX_COLORMAP_ENTRIES;
    for (int32_t i = 0; i < entries; ++i, entry += 3) {
        image->red[i] = entry[0];
        image->green[i] = entry[1];
        image->blue[i] = entry[2];
    }
    source->cursor = start + PCX_HEADER_BYTES;
    return PCX_REASON_NONE;
}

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
    if (whole < length) std::memset(row + whole, 0, length - whole);
}

// Decodes every scan line into the bitmap. 1 on success, 0 on failure; sets
// STATUS_CANCELLED when the progress target asks to stop.
int32_t DecodeImage(PcxSource* source, LoadHold* hold, ProgressTarget target) {
    PcxImage image;
    if (ReadHeader(source, hold->fileStart, &image) != PCX_REASON_NONE) return 0;
    const PcxHeader& h = image.header;
    const int32_t width = PcxWidth(h);
    const int32_t height = PcxHeight(h);

    // The header's rules have refused a bitmap over 2^31 - 1 bytes before anything is allocated.
    const int32_t bits = PcxBitmapBits(h);
    hold->bitmap = CreateBitmapBlock(width, height, bits, image.red, image.green, image.blue,
                                     static_cast<int32_t>(h.horizontalDpi),
                                     static_cast<int32_t>(h.verticalDpi));
    if (hold->bitmap == nullptr) return 0;
    auto* block = static_cast<uint8_t*>(GlobalLock(hold->bitmap));
    if (block == nullptr) return 0;
    uint8_t* pixelBase = CreatedBlockPixelBase(block, bits);
    const int32_t rowBytes = BitmapRowBytes(width, bits);

    const uint32_t lineBytes = h.bytesPerLine * h.planes;
    const int64_t bufferBytes = int64_t{lineBytes} * 8;
    hold->lineBuffer = AllocateWorkingBuffer(bufferBytes);
    hold->pixelBuffer = AllocateWorkingBuffer(bufferBytes);
    if (hold->lineBuffer == nullptr || hold->pixelBuffer == nullptr) return 0;

    const auto rowPixels = static_cast<uint32_t>(width);
    const uint32_t packBits = static_cast<uint32_t>(bits);
    // A single plane line that fits in its row is decoded straight into it.
    const bool intoRow = h.planes == 1 && h.bytesPerLine <= static_cast<uint32_t>(rowBytes);
    RunState run{0, 0};
    bool exhausted = false;
    for (int32_t r = 0; r < height; ++r) {
        // Once the data has run out with no run pending, every further line decodes to
        // zeros, which is what the zero-filled rows already hold.
        exhausted =
            exhausted || (source->cursor > source->end && (run.count == 0 || run.value == 0));
        if (!exhausted && intoRow) {
            uint8_t* row = BitmapImageRow(pixelBase, height, rowBytes, r);
            DecodeScanLine(row, lineBytes, &run, source);
            ClearPastPixels(row, rowPixels, h.bitsPerPixel, lineBytes);
        } else if (!exhausted) {
            DecodeScanLine(hold->lineBuffer, lineBytes, &run, source);
            uint8_t* row = BitmapImageRow(pixelBase, height, rowBytes, r);
            if (h.planes == 1) {
                // Expanding a single plane and packing it gives its first bytes.
                CopyPlaneLineToRow(row, hold->lineBuffer, rowPixels, h.bitsPerPixel);
            } else if (h.planes == 3 && h.bitsPerPixel == 8) {
                // Merging three planes and packing the triples interleaves them blue first.
                CopyTriplePlanesToRow(row, hold->lineBuffer, h.bytesPerLine, rowPixels);
            } else if (h.planes == 4 && h.bitsPerPixel == 1) {
                // Merging four bit planes and packing the indices puts them in nibbles.
                CopyFourPlanesToRow(row, hold->lineBuffer, h.bytesPerLine, rowPixels);
            } else {
                MergePlaneLines(hold->pixelBuffer, hold->lineBuffer, h.bytesPerLine, h.planes,
                                h.bitsPerPixel);
                PackBitmapRow(row, hold->pixelBuffer, rowPixels, packBits);
            }
        }
        if (PercentProgress(r, height, 0, 100, target) == 0) {
            SetErrorStatus(STATUS_CANCELLED);
            return 0;
        }
    }
    return 1;
}

}  // namespace

int32_t LoadSourceFile(FileRef file, PcxSource* source) {
    const DataFile in = DataFileReadOpen(file);
    if (in == DATAFILE_NONE) return 0;
    const uint32_t length = DataFileSize(in);
    uint8_t* start = AllocateWorkingBuffer(CheckedMulAdd(length, 1, PCX_SOURCE_PADDING));
    if (start == nullptr) {
        DataFileClose(in);
        return 0;
    }
    uint8_t* at = start;
    uint32_t left = length;
    while (left > 0) {
        const int32_t chunk = static_cast<int32_t>(std::min<uint32_t>(left, kReadChunk));
        if (__hread(in, at, chunk) != chunk) {
            DataFileClose(in);
            ReleaseWorkingBuffer(start);
            return 0;
        }
        at += chunk;
        left -= static_cast<uint32_t>(chunk);
    }
    DataFileClose(in);
    source->cursor = start;
    source->end = start + length;
    return 1;
}

HGLOBAL PcxLoad(FileRef file, ProgressTarget target) {
    PcxSource source{nullptr, nullptr};
    if (!LoadSourceFile(file, &source)) return nullptr;
    LoadHold hold{source.cursor, nullptr, nullptr, nullptr};
    int32_t decoded = 0;
    // Any exception raised while decoding ends the load like any other failure, whatever
    // status a progress callback left before it.
    if (PlatformGuard(PLATFORM_ANY_EXCEPTION,
                      [&] { decoded = DecodeImage(&source, &hold, target); }) == 0) {
        SetErrorStatus(STATUS_FAILED);
    }
    HGLOBAL bitmap = decoded != 0 ? hold.bitmap : nullptr;
    ReleaseLoad(&hold, decoded != 0);
    return bitmap;
}

PcxReason PcxLoadProblem(FileRef file) {
    PcxSource source{nullptr, nullptr};
    if (!LoadSourceFile(file, &source)) return PCX_REASON_UNREADABLE;
    const uint8_t* start = source.cursor;
    PcxImage image;
    const PcxReason reason = ReadHeader(&source, start, &image);
    ReleaseWorkingBuffer(start);
    return reason;
}
