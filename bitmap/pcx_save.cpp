// Saving: a caller's bitmap block written as a version 5 run-length coded PCX file: the
// header formed field by field, the coded scan lines, and the 256-colour trailer.
//
// The codec forms the header and the trailer and codes the rows; the host does not buffer
// writes, so that every failed write is seen by the call that made it, and the saver writes
// the header and the trailer in one write each and the coded lines a few whole lines at a
// time, instead of a system call per field.
#include "bitmap/pcx_save.h"

#include <algorithm>
#include <cstring>

#include "bitmap/bitmap_block.h"
#include "bitmap/working_buffer.h"
#include "codec/encode_rows.h"
#include "common/checked_size.h"
#include "module/module_shared.h"
#include "module/progress_bracket.h"
#include "pcx/pcx_header.h"
#include "platform/platform_guard.h"

namespace {

// The file layout chosen for a block, and where its pixels and colours are.
struct SaveLayout {
    PcxSaveLayout file;
    int32_t rowBytes;
    int32_t colours;       // DibNumColors of the header
    int32_t tableEntries;  // colour entries the block holds (0 at 24 bits), at most 256 taken
    uint8_t rgb[256 * 3];  // those entries, red, green, blue
    uint8_t* pixelBase;
};

// What one save holds besides the caller's block and the file.
struct SaveHold {
    uint8_t* planeBuffer;   // locked
    uint8_t* outputBuffer;  // locked
};

// Chooses the layout of a locked block of blockBytes bytes. 0 when the block is not a
// bitmap the module can write: dimensions not positive or beyond the header's 16-bit fields,
// a bit count other than 1, 4, 8 or 24, or header, colour table and rows not all inside the
// block.
int32_t DescribeBlock(uint8_t* block, int64_t blockBytes, SaveLayout* layout) {
    if (blockBytes < BITMAP_HEADER_BYTES) return 0;
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    const int32_t bits = header.biBitCount;
    if (header.biWidth <= 0 || header.biHeight <= 0) return 0;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;

    const int64_t tableBytes = bits == 24 ? 0 : int64_t{GetDibPalSize(&header)};
    const int64_t rowBytes = BitmapRowBytes64(header.biWidth, bits);
    const int64_t needed =
        CheckedMulAdd(rowBytes, header.biHeight, BITMAP_HEADER_BYTES + tableBytes);
    if (tableBytes < 0 || needed < 0 || needed > blockBytes) return 0;
    if (!PcxModuleSaveLayout(header.biWidth, header.biHeight, bits, &layout->file)) return 0;

    layout->rowBytes = static_cast<int32_t>(rowBytes);
    layout->colours = DibNumColors(&header);
    layout->tableEntries = static_cast<int32_t>(std::min<int64_t>(tableBytes / 4, 256));
    const auto* table = reinterpret_cast<const RGBQUAD*>(block + BITMAP_HEADER_BYTES);
    for (int32_t i = 0; i < layout->tableEntries; ++i) {
        layout->rgb[3 * i] = table[i].rgbRed;
        layout->rgb[3 * i + 1] = table[i].rgbGreen;
        layout->rgb[3 * i + 2] = table[i].rgbBlue;
    }
    layout->pixelBase = GivenBlockPixelBase(block);
    return 1;
}

// The coded lines of the codec, each batch in one WriteBlock.
int PCX_CALL WriteLines(void* context, const void* bytes, size_t size) {
    WriteBlock(*static_cast<const DataFile*>(context), bytes, static_cast<int32_t>(size));
    return 0;
}

// Writes the header, the scan lines and the trailer, formed and coded by the codec. 1 when
// complete, 0 when cancelled. A failed write raises PCX_WRITE_FAILED.
int32_t WriteImage(DataFile out, uint8_t* block, const SaveLayout& layout, SaveHold* hold,
                   ProgressTarget target) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    const PcxSaveColours colours{layout.rgb, layout.tableEntries, layout.colours};
    uint8_t fields[PCX_TRAILER_BYTES];
    FormPcxHeader(layout.file, colours, static_cast<uint32_t>(CovertDotM2I(header.biXPelsPerMeter)),
                  static_cast<uint32_t>(CovertDotM2I(header.biYPelsPerMeter)), fields);
    WriteBlock(out, fields, PCX_HEADER_BYTES);

    const int64_t bufferBytes = EncodeLineBufferBytes(layout.file);
    hold->planeBuffer = AllocateWorkingBuffer(bufferBytes);
    hold->outputBuffer = AllocateWorkingBuffer(bufferBytes);
    if (hold->planeBuffer == nullptr || hold->outputBuffer == nullptr) {
        RaiseException(PCX_WRITE_FAILED, 0, 0, nullptr);
    }

    // The top image row is the last row of the bottom-up bitmap.
    const EncodeSource rows{
        BitmapImageRow(layout.pixelBase, layout.file.height, layout.rowBytes, 0),
        -ptrdiff_t{layout.rowBytes}, PCX_FORMAT_PACKED};
    DataFile file = out;
    if (EncodeRows(layout.file, rows, hold->planeBuffer, hold->outputBuffer, WriteLines, &file,
                   ProgressBracketRow, &target) == PCX_ECANCELLED) {
        SetErrorStatus(STATUS_CANCELLED);
        return 0;
    }

    const uint32_t trailerBytes = FormPcxTrailer(layout.file, colours, fields);
    WriteBlock(out, fields, static_cast<int32_t>(trailerBytes));
    return 1;
}

}  // namespace

void WriteBlock(DataFile file, const void* data, int32_t length) {
    // A count short of the length is a failed write too, or a short file would pass as saved.
    if (length > 0 && __hwrite(file, data, length) != length) {
        RaiseException(PCX_WRITE_FAILED, 0, 0, nullptr);
    }
}

int32_t PcxSave(FileRef file, HGLOBAL block, ProgressTarget target) {
    if (block == nullptr) return 0;
    // The block is checked before the file is created, so a block that cannot be written
    // leaves no file behind.
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    if (bytes == nullptr) return 0;
    SaveLayout layout;
    if (!DescribeBlock(bytes, static_cast<int64_t>(GlobalSize(block)), &layout)) {
        GlobalUnlock(block);
        return 0;
    }
    const DataFile out = DataFileCreateOpen(file);
    if (out == DATAFILE_NONE) {
        GlobalUnlock(block);
        return 0;
    }

    SaveHold hold{nullptr, nullptr};
    const auto release = [&] {
        GlobalUnlock(block);
        ReleaseWorkingBuffer(hold.planeBuffer);
        ReleaseWorkingBuffer(hold.outputBuffer);
        DataFileClose(out);
    };
    int32_t written = 0;
    int32_t completed = 0;
    // A failed write ends the save here; any other exception (from a progress callback) goes
    // on to the caller once everything is released and the file removed.
    PlatformFinally(
        [&] {
            completed = PlatformGuard(
                PCX_WRITE_FAILED, [&] { written = WriteImage(out, bytes, layout, &hold, target); });
        },
        [&] {
            release();
            DataFileDelete(file);
        });
    release();
    if (completed == 0 || written == 0) {
        DataFileDelete(file);
        // Whatever status a progress callback left before the write failed.
        if (completed == 0) SetErrorStatus(STATUS_FAILED);
        return 0;
    }
    return written;
}
