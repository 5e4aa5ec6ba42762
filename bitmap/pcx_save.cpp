// Saving: a caller's bitmap block written as a version 5 run-length coded PCX file: the
// header formed field by field, the coded scan lines, and the 256-colour trailer.
//
// The host does not buffer writes, so that every failed write is seen by the call that made
// it; the saver therefore gathers the header and the trailer into one write each, and
// coded lines into writes of a few whole lines, instead of a system call per field.
#include "bitmap/pcx_save.h"

#include <algorithm>
#include <cstring>

#include "bitmap/bitmap_block.h"
#include "bitmap/scanline_split.h"
#include "bitmap/working_buffer.h"
#include "common/checked_size.h"
#include "module/module_shared.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_rle.h"

namespace {

// The file layout chosen for a block, and where its pixels and colours are.
struct SaveLayout {
    int32_t width;
    int32_t height;
    int32_t bitCount;
    uint32_t bitsPerPixel;
    uint32_t planes;
    uint32_t bytesPerLine;
    int32_t rowBytes;
    int32_t colours;       // DibNumColors of the header
    int32_t tableEntries;  // colour entries the block holds (0 at 24 bits)
    const RGBQUAD* table;  // the colour table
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

    layout->width = header.biWidth;
    layout->height = header.biHeight;
    layout->bitCount = bits;
    layout->bitsPerPixel = bits == 24 ? 8 : static_cast<uint32_t>(bits);
    layout->planes = bits == 24 ? 3 : 1;
    const uint32_t width = static_cast<uint32_t>(header.biWidth);
    uint32_t bytesPerLine = bits == 1 ? (width + 7) / 8 : bits == 4 ? (4 * width + 7) / 8 : width;
    // Even where the field allows: an odd 65535 stays, as in the files the loader takes at
    // that width, so that every bitmap it makes can be saved again.
    if (bytesPerLine % 2 != 0 && bytesPerLine < 65535) ++bytesPerLine;
    // Xmax, Ymax and BytesPerLine are 16-bit fields: a bitmap they cannot describe would be
    // written as a file that loads as something else.
    if (header.biWidth > 65536 || header.biHeight > 65536 || bytesPerLine > 65535) return 0;
    layout->bytesPerLine = bytesPerLine;
    layout->rowBytes = static_cast<int32_t>(rowBytes);
    layout->colours = DibNumColors(&header);
    layout->tableEntries = static_cast<int32_t>(tableBytes / 4);
    layout->table = reinterpret_cast<const RGBQUAD*>(block + BITMAP_HEADER_BYTES);
    layout->pixelBase = GivenBlockPixelBase(block);
    return 1;
}

// Writes count colour entries, red, green, blue, from the table (as far as the block holds
// entries), then white up to total entries.
void WriteColourEntries(FieldWriter* fields, const SaveLayout& layout, int32_t count,
                        int32_t total) {
    uint8_t entries[PCX_TRAILER_ENTRIES * 3];
    const int32_t taken = std::min({count, layout.tableEntries, total});
    for (int32_t i = 0; i < total; ++i) {
        const bool fromTable = i < taken;
        entries[3 * i] = fromTable ? layout.table[i].rgbRed : 255;
        entries[3 * i + 1] = fromTable ? layout.table[i].rgbGreen : 255;
        entries[3 * i + 2] = fromTable ? layout.table[i].rgbBlue : 255;
    }
    for (int32_t i = 0; i < total * 3; ++i) WriteByte(fields, entries[i]);
}

void WriteHeader(DataFile out, const SaveLayout& layout, const BITMAPINFOHEADER& header) {
    FieldWriter fields{out, 0, {}};
    WriteByte(&fields, PCX_MANUFACTURER);
    WriteByte(&fields, PCX_VERSION_TRAILER);
    WriteByte(&fields, PCX_ENCODING_RLE);
    WriteByte(&fields, layout.bitsPerPixel);
    WriteWord(&fields, 0);
    WriteWord(&fields, 0);
    WriteWord(&fields, static_cast<uint32_t>(layout.width - 1));
    WriteWord(&fields, static_cast<uint32_t>(layout.height - 1));
    WriteWord(&fields, static_cast<uint32_t>(CovertDotM2I(header.biXPelsPerMeter)));
    WriteWord(&fields, static_cast<uint32_t>(CovertDotM2I(header.biYPelsPerMeter)));
    // A 1- or 4-bit file has no other place for its colours: a table longer than its pixels
    // can index gives its first entries, not white.
    const bool inHeader =
        layout.colours >= 1 && (layout.colours <= PCX_COLORMAP_ENTRIES || layout.bitCount < 8);
    WriteColourEntries(&fields, layout, inHeader ? layout.colours : 0, PCX_COLORMAP_ENTRIES);
    WriteByte(&fields, 0);
    WriteByte(&fields, layout.planes);
    WriteWord(&fields, layout.bytesPerLine);
    WriteWord(&fields, 1);
    for (int32_t i = 0; i < PCX_FILLER_BYTES; ++i) WriteByte(&fields, 0);
    WriteFields(&fields);
}

// Writes the header, the scan lines and the trailer. 1 when complete, 0 when cancelled.
// A failed write raises PCX_WRITE_FAILED.
int32_t WriteImage(DataFile out, uint8_t* block, const SaveLayout& layout, SaveHold* hold,
                   ProgressTarget target) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    WriteHeader(out, layout, header);

    const uint32_t lineBytes = layout.bytesPerLine * layout.planes;
    const int64_t bufferBytes = int64_t{lineBytes} * 8;
    hold->planeBuffer = AllocateWorkingBuffer(bufferBytes);
    hold->outputBuffer = AllocateWorkingBuffer(bufferBytes);
    if (hold->planeBuffer == nullptr || hold->outputBuffer == nullptr) {
        RaiseException(PCX_WRITE_FAILED, 0, 0, nullptr);
    }

    // Coded lines gather in the output buffer while it has room for one more (a coded line
    // takes at most 2 x lineBytes), and go to the file together.
    const int64_t flushAt = bufferBytes - 2 * int64_t{lineBytes};
    uint32_t pending = 0;
    for (int32_t r = 0; r < layout.height; ++r) {
        const uint8_t* row = BitmapImageRow(layout.pixelBase, layout.height, layout.rowBytes, r);
        if (layout.bitCount == 24) {
            SplitRgbRow(hold->planeBuffer, row, static_cast<uint32_t>(layout.width),
                        layout.bytesPerLine);
        } else {
            std::memcpy(hold->planeBuffer, row, layout.bytesPerLine);
        }
        pending += EncodeScanLine(hold->planeBuffer, lineBytes, hold->outputBuffer + pending);
        if (pending > flushAt || r == layout.height - 1) {
            WriteBlock(out, hold->outputBuffer, static_cast<int32_t>(pending));
            pending = 0;
        }
        if (PercentProgress(r, layout.height, 0, 100, target) == 0) {
            SetErrorStatus(STATUS_CANCELLED);
            return 0;
        }
    }

    // Every 8-bit bitmap carries the trailer, so that the file's 256 colours are its own.
    if (layout.colours > PCX_COLORMAP_ENTRIES || layout.bitCount == 8) {
        FieldWriter fields{out, 0, {}};
        WriteByte(&fields, PCX_TRAILER_MARK);
        WriteColourEntries(&fields, layout, layout.colours, PCX_TRAILER_ENTRIES);
        WriteFields(&fields);
    }
    return 1;
}

}  // namespace

void WriteByte(FieldWriter* fields, uint32_t value) {
    fields->bytes[fields->length++] = static_cast<uint8_t>(value & 0xFF);
}

void WriteWord(FieldWriter* fields, uint32_t value) {
    WriteByte(fields, value);
    WriteByte(fields, value / 256);
}

void WriteFields(FieldWriter* fields) {
    WriteBlock(fields->file, fields->bytes, fields->length);
    fields->length = 0;
}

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
