// Loading: the whole file into one block, the header checked, the colours taken, and each
// scan line decoded, expanded and packed into a new bitmap block.
#include "bitmap/pcx_load.h"

#include <algorithm>
#include <cstring>

#include "bitmap/bitmap_block.h"
#include "bitmap/scanline_expand.h"
#include "bitmap/scanline_quads.h"
#include "bitmap/working_buffer.h"
#include "module/module_shared.h"
#include "pcx/pcx_header.h"

namespace {

constexpr int32_t kReadChunk = 32767;
constexpr int32_t kSourcePadding = 10;

// What one load holds; everything but a returned bitmap is released by ReleaseLoad.
struct LoadHold {
    const uint8_t* fileStart;  // locked file block
    HGLOBAL bitmap;
    uint8_t* lineBuffer;   // locked scan-line buffer
    uint8_t* pixelBuffer;  // locked pixel buffer
};

// Header values the decoding needs.
struct PcxImage {
    uint32_t version;
    uint32_t bitsPerPixel;
    uint32_t planes;
    uint32_t bytesPerLine;
    int32_t width;
    int32_t height;
    int32_t horizontalDpi;
    int32_t verticalDpi;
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

// Widest image a plane line of bytesPerLine bytes holds in the given layout.
int64_t PixelsPerLine(const PcxImage& image) {
    return int64_t{image.bytesPerLine} * 8 / (image.planes == 3 ? 8 : image.bitsPerPixel);
}

// Reads and checks the header; fills *image and leaves the cursor at the image data.
int32_t ReadHeader(PcxSource* source, const uint8_t* start, PcxImage* image) {
    if (source->end - start < PCX_HEADER_BYTES) return 0;
    if (SourceReadByte(source) != PCX_MANUFACTURER) return 0;
    image->version = SourceReadByte(source);
    if (SourceReadByte(source) != PCX_ENCODING_RLE) return 0;
    image->bitsPerPixel = SourceReadByte(source);
    const int32_t xmin = static_cast<int32_t>(SourceReadWord(source));
    const int32_t ymin = static_cast<int32_t>(SourceReadWord(source));
    const int32_t xmax = static_cast<int32_t>(SourceReadWord(source));
    const int32_t ymax = static_cast<int32_t>(SourceReadWord(source));
    image->width = xmax - xmin + 1;
    image->height = ymax - ymin + 1;
    image->horizontalDpi = static_cast<int32_t>(SourceReadWord(source));
    image->verticalDpi = static_cast<int32_t>(SourceReadWord(source));
    // Entries the file does not set stay black.
    std::memset(image->red, 0, sizeof image->red);
    std::memset(image->green, 0, sizeof image->green);
    std::memset(image->blue, 0, sizeof image->blue);
    for (int32_t i = 0; i < PCX_COLORMAP_ENTRIES; ++i) {
        image->red[i] = static_cast<uint8_t>(SourceReadByte(source));
        image->green[i] = static_cast<uint8_t>(SourceReadByte(source));
        image->blue[i] = static_cast<uint8_t>(SourceReadByte(source));
    }
    SourceReadByte(source);  // Reserved
    image->planes = SourceReadByte(source);
    image->bytesPerLine = SourceReadWord(source);
    SourceReadWord(source);  // PaletteInfo

    if (!PcxLayoutSupported(static_cast<int32_t>(image->bitsPerPixel),
                            static_cast<int32_t>(image->planes))) {
        return 0;
    }
    if (image->width <= 0 || image->height <= 0 || image->width > PixelsPerLine(*image)) {
        return 0;
    }
    if (image->version == PCX_VERSION_TRAILER && image->bitsPerPixel == 8 && image->planes == 1) {
        if (source->end - start < PCX_TRAILER_BYTES) return 0;
        // The trailer lies whole inside the file: its bytes are read where they are.
        const uint8_t* trailer = source->end - PCX_TRAILER_BYTES;
        if (trailer[0] != PCX_TRAILER_MARK) return 0;
        for (int32_t i = 0; i < PCX_TRAILER_ENTRIES; ++i) {
            image->red[i] = trailer[1 + 3 * i];
            image->green[i] = trailer[2 + 3 * i];
            image->blue[i] = trailer[3 + 3 * i];
        }
    }
    source->cursor = start + PCX_HEADER_BYTES;
    return 1;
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
    if (!ReadHeader(source, hold->fileStart, &image)) return 0;

    // CreateBitmapBlock refuses a bitmap over 2^31 - 1 bytes before it allocates.
    const int32_t bits = static_cast<int32_t>(image.planes * image.bitsPerPixel);
    hold->bitmap = CreateBitmapBlock(image.width, image.height, bits, image.red, image.green,
                                     image.blue, image.horizontalDpi, image.verticalDpi);
    if (hold->bitmap == nullptr) return 0;
    auto* block = static_cast<uint8_t*>(GlobalLock(hold->bitmap));
    if (block == nullptr) return 0;
    uint8_t* pixelBase = CreatedBlockPixelBase(block, bits);
    const int32_t rowBytes = BitmapRowBytes(image.width, bits);

    const uint32_t lineBytes = image.bytesPerLine * image.planes;
    const int64_t bufferBytes = int64_t{lineBytes} * 8;
    hold->lineBuffer = AllocateWorkingBuffer(bufferBytes);
    hold->pixelBuffer = AllocateWorkingBuffer(bufferBytes);
    if (hold->lineBuffer == nullptr || hold->pixelBuffer == nullptr) return 0;

    const uint32_t width = static_cast<uint32_t>(image.width);
    const uint32_t packBits = static_cast<uint32_t>(bits);
    // A single plane line that fits in its row is decoded straight into it.
    const bool intoRow = image.planes == 1 && image.bytesPerLine <= static_cast<uint32_t>(rowBytes);
    RunState run{0, 0};
    bool exhausted = false;
    for (int32_t r = 0; r < image.height; ++r) {
        // Once the data has run out with no run pending, every further line decodes to
        // zeros, which is what the zero-filled rows already hold.
        exhausted =
            exhausted || (source->cursor > source->end && (run.count == 0 || run.value == 0));
        if (!exhausted && intoRow) {
            uint8_t* row = BitmapImageRow(pixelBase, image.height, rowBytes, r);
            DecodeScanLine(row, lineBytes, &run, source);
            ClearPastPixels(row, width, image.bitsPerPixel, lineBytes);
        } else if (!exhausted) {
            DecodeScanLine(hold->lineBuffer, lineBytes, &run, source);
            uint8_t* row = BitmapImageRow(pixelBase, image.height, rowBytes, r);
            if (image.planes == 1) {
                // Expanding a single plane and packing it gives its first bytes.
                CopyPlaneLineToRow(row, hold->lineBuffer, width, image.bitsPerPixel);
            } else if (image.planes == 3 && image.bitsPerPixel == 8) {
                // Merging three planes and packing the triples interleaves them blue first.
                CopyTriplePlanesToRow(row, hold->lineBuffer, image.bytesPerLine, width);
            } else if (image.planes == 4 && image.bitsPerPixel == 1) {
                // Merging four bit planes and packing the indices puts them in nibbles.
                CopyFourPlanesToRow(row, hold->lineBuffer, image.bytesPerLine, width);
            } else {
                MergePlaneLines(hold->pixelBuffer, hold->lineBuffer, image.bytesPerLine,
                                image.planes, image.bitsPerPixel);
                PackBitmapRow(row, hold->pixelBuffer, width, packBits);
            }
        }
        if (PercentProgress(r, image.height, 0, 100, target) == 0) {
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
    uint8_t* start = AllocateWorkingBuffer(CheckedMulAdd(length, 1, kSourcePadding));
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
