// Loading: the whole file into one block, the header checked and the colours taken by the
// codec's rules, and each scan line decoded, expanded and packed by the codec into a new
// bitmap block.
#include "bitmap/pcx_load.h"

#include <algorithm>
#include <cstring>

#include "bitmap/bitmap_block.h"
#include "bitmap/working_buffer.h"
#include "codec/decode_rows.h"
#include "common/checked_size.h"
#include "module/module_shared.h"
#include "module/progress_bracket.h"
#include "pcx/pcx_header.h"
#include "platform/platform_guard.h"

namespace {

constexpr int32_t kReadChunk = 32767;

// What one load holds; everything but a returned bitmap is released by ReleaseLoad.
struct LoadHold {
    const uint8_t* fileStart;  // locked file block
    HGLOBAL bitmap;
    uint8_t* lineBuffer;   // locked scan-line buffer
    uint8_t* pixelBuffer;  // locked pixel buffer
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

// Checks the file by the module's rules, makes the bitmap block with the file's colours, and
// has the codec decode every scan line into its rows. 1 on success, 0 on failure; sets
// STATUS_CANCELLED when the progress target asks to stop.
int32_t DecodeImage(PcxSource* source, LoadHold* hold, ProgressTarget target) {
    const auto fileBytes = static_cast<size_t>(source->end - hold->fileStart);
    PcxHeader h;
    PcxColours colours;
    if (PcxCheckFile(hold->fileStart, fileBytes, PCX_RULES_MODULE, 0, &h, &colours) != PCX_OK) {
        return 0;
    }
    uint8_t red[256], green[256], blue[256];
    for (int32_t i = 0; i < 256; ++i) {
        red[i] = colours.rgb[3 * i];
        green[i] = colours.rgb[3 * i + 1];
        blue[i] = colours.rgb[3 * i + 2];
    }
    const int32_t width = PcxWidth(h);
    const int32_t height = PcxHeight(h);

    // The header's rules have refused a bitmap over 2^31 - 1 bytes before anything is allocated.
    const int32_t bits = PcxBitmapBits(h);
    hold->bitmap = CreateBitmapBlock(width, height, bits, red, green, blue,
                                     static_cast<int32_t>(h.horizontalDpi),
                                     static_cast<int32_t>(h.verticalDpi));
    if (hold->bitmap == nullptr) return 0;
    auto* block = static_cast<uint8_t*>(GlobalLock(hold->bitmap));
    if (block == nullptr) return 0;
    uint8_t* pixelBase = CreatedBlockPixelBase(block, bits);
    const int32_t rowBytes = BitmapRowBytes(width, bits);

    const int64_t bufferBytes = DecodeLineBufferBytes(h);
    hold->lineBuffer = AllocateWorkingBuffer(bufferBytes);
    hold->pixelBuffer = AllocateWorkingBuffer(bufferBytes);
    if (hold->lineBuffer == nullptr || hold->pixelBuffer == nullptr) return 0;

    // The top scan line of the file is the last row of the bottom-up bitmap. The block is fresh:
    // zeros, its pages not yet written.
    source->cursor = hold->fileStart + PCX_HEADER_BYTES;
    const DecodeTarget rows{BitmapImageRow(pixelBase, height, rowBytes, 0), -ptrdiff_t{rowBytes},
                            PCX_FORMAT_PACKED, true, false};
    DecodeReport report;
    const int32_t decoded = DecodeRows(source, h, colours, rows, hold->lineBuffer,
                                       hold->pixelBuffer, ProgressBracketRow, &target, &report);
    if (decoded == PCX_ECANCELLED) SetErrorStatus(STATUS_CANCELLED);
    return decoded == PCX_OK;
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
    if (!LoadSourceFile(file, &source)) return PCX_LOAD_UNREADABLE;
    const uint8_t* start = source.cursor;
    PcxHeader header;
    const PcxReason reason = PcxCheckFile(start, static_cast<size_t>(source.end - start),
                                          PCX_RULES_MODULE, 0, &header, nullptr);
    ReleaseWorkingBuffer(start);
    return reason;
}
