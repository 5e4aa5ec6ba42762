/*
 * Converts between the bytes of a BMP file and a global memory block that holds a
 * BITMAPINFOHEADER, its colour table and the pixel rows one after another. Reading checks the
 * headers and every size against the input before it allocates, then copies table and rows into a
 * new block. Writing locks the block, puts it through similar checks, builds fresh file headers
 * and sends everything to a byte sink. Both directions take their sizes from LayoutOf, so they
 * agree on where the table ends and the rows begin.
 */
#include "imagefile/bmp_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "common/checked_size.h"
#include "imagefile/byte_sink.h"
#include "imagefile/image_block.h"

namespace {

constexpr uint64_t kFileHeaderBytes = 14;
constexpr uint64_t kInfoHeaderBytes = 40;
constexpr uint64_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;
constexpr uint32_t kV4HeaderBytes = 108;  // BITMAPV4HEADER, written for 32 bits with alpha
constexpr uint32_t kBitFields = 3;        // BI_BITFIELDS

// Values are put together byte by byte, so neither the alignment of p nor the byte order of the
// machine matters.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

bool KnownBitCount(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Layout of a bitmap: colour-table entries and the bytes of all rows; -1 sizes when the
// bitmap could not be held in one block.
struct Layout {
    // Each entry takes 4 bytes; 0 above 8 bits per pixel.
    int64_t entries;
    int64_t rowsBytes;
    // The size allocated when reading, and the least a block must have when writing.
    int64_t blockBytes;
};

// The colour table is biClrUsed entries, or 2^bits when that is 0, for up to 8 bits, and
// nothing above (as GetDibPalSize counts it); the sizes are the image block's.
ImageError LayoutOf(int64_t width, int64_t height, int64_t bits, uint32_t clrUsed, Layout* layout) {
    layout->entries = 0;
    if (bits <= 8) {
        const int64_t full = INT64_C(1) << bits;
        // At 4 bits full is 16: a clrUsed of 17 is refused, 0 stands for 16 entries, and 5 gives a
        // table of 5.
        if (clrUsed > full) return ImageError::kBmpTooManyColours;
        layout->entries = clrUsed != 0 ? clrUsed : full;
    }
    layout->blockBytes = ImageBlockBytes(width, height, bits, layout->entries);
    if (layout->blockBytes < 0) return ImageError::kTooLarge;
    // Multiplied only after the dimensions were accepted as fitting in one block.
    layout->rowsBytes = BitmapRowBytes64(width, bits) * height;
    return ImageError::kNone;
}

// Lets a check record its reason and leave in one statement.
bool Fail(ImageError* error, ImageError what) {
    *error = what;
    return false;
}

bool ReadBmp(const uint8_t* data, uint64_t size, HGLOBAL* block, ImageError* error) {
    *block = nullptr;
    if (size == 0) return Fail(error, ImageError::kEmpty);

    // Zero-filled, so the bytes a short file lacks have a defined value.
    uint8_t head[kHeadersBytes] = {};
    const int64_t got = static_cast<int64_t>(size < kHeadersBytes ? size : kHeadersBytes);
    std::memcpy(head, data, static_cast<size_t>(got));
    // A file of the single byte 'B' passes here and is reported as truncated below, since its
    // second byte is not there to be judged.
    if (head[0] != 'B' || (got >= 2 && head[1] != 'M')) return Fail(error, ImageError::kBmpNotBmp);
    // 18 bytes are the 14 of the file header plus the 4 of the size field that follows. With those
    // present, a different kind of info header is reported as such even when the file is shorter
    // than 54 bytes.
    if (got < 18) return Fail(error, ImageError::kBmpTruncatedHeader);
    if (Le32(head + 14) != kInfoHeaderBytes) return Fail(error, ImageError::kBmpHeaderSize);
    if (got < static_cast<int64_t>(kHeadersBytes))
        return Fail(error, ImageError::kBmpTruncatedHeader);

    const uint32_t offBits = Le32(head + 10);
    BITMAPINFOHEADER info{};
    info.biSize = Le32(head + 14);
    info.biWidth = static_cast<LONG>(Le32(head + 18));
    info.biHeight = static_cast<LONG>(Le32(head + 22));
    info.biPlanes = Le16(head + 26);
    info.biBitCount = Le16(head + 28);
    info.biCompression = Le32(head + 30);
    info.biSizeImage = Le32(head + 34);
    info.biXPelsPerMeter = static_cast<LONG>(Le32(head + 38));
    info.biYPelsPerMeter = static_cast<LONG>(Le32(head + 42));
    info.biClrUsed = Le32(head + 46);
    info.biClrImportant = Le32(head + 50);

    if (info.biPlanes != 1) return Fail(error, ImageError::kBmpPlanes);
    if (!KnownBitCount(info.biBitCount)) return Fail(error, ImageError::kBmpBitCount);
    if (info.biCompression != BI_RGB) return Fail(error, ImageError::kBmpCompressed);
    if (info.biWidth <= 0) return Fail(error, ImageError::kBmpBadWidth);
    if (info.biHeight < 0) return Fail(error, ImageError::kBmpTopDown);
    if (info.biHeight == 0) return Fail(error, ImageError::kBmpBadHeight);
    // Above 8 bits a colour table is optional and only a hint; the block carries none.
    if (info.biBitCount > 8) info.biClrUsed = 0;

    Layout layout{};
    const ImageError bad =
        LayoutOf(info.biWidth, info.biHeight, info.biBitCount, info.biClrUsed, &layout);
    if (bad != ImageError::kNone) return Fail(error, bad);
    const uint64_t tableBytes = static_cast<uint64_t>(layout.entries) * 4;
    const uint64_t rowsBytes = static_cast<uint64_t>(layout.rowsBytes);
    // With 8 bits and biClrUsed 0 the table has 256 entries, or 1024 bytes, so the file needs at
    // least 54 + 1024 = 1078 bytes.
    if (kHeadersBytes + tableBytes > size) {
        return Fail(error, ImageError::kBmpTruncatedColourTable);
    }
    // The rows may start later than the end of the table, but not inside the headers or the table.
    if (offBits < kHeadersBytes + tableBytes) return Fail(error, ImageError::kBmpOffsetInHeader);
    if (offBits > size) return Fail(error, ImageError::kBmpOffsetPastEnd);
    // The subtraction cannot wrap, because offBits was just found to be no larger than size.
    // Adding offBits and rowsBytes is avoided in the same way. Bytes after the rows are accepted
    // and ignored.
    if (rowsBytes > size - offBits) return Fail(error, ImageError::kBmpRowsPastEnd);

    HGLOBAL made =
        GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(layout.blockBytes));
    if (made == nullptr) return Fail(error, ImageError::kNoMemory);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(made));
    // The block is not yet handed out at this point, so it has to be freed here.
    if (bytes == nullptr) {
        GlobalFree(made);
        return Fail(error, ImageError::kNoMemory);
    }
    std::memcpy(bytes, &info, sizeof info);
    // In the block the rows follow the table directly; a gap the file leaves before offBits is not
    // carried over.
    uint8_t* rows = bytes + kInfoHeaderBytes + tableBytes;
    std::memcpy(bytes + kInfoHeaderBytes, data + kHeadersBytes, static_cast<size_t>(tableBytes));
    std::memcpy(rows, data + offBits, static_cast<size_t>(rowsBytes));
    // The block is handed over unlocked, and only after everything has been copied, so a failed
    // read leaves the caller with nullptr.
    GlobalUnlock(made);
    *block = made;
    *error = ImageError::kNone;
    return true;
}

// Writes a block that has been checked; false (the sink's error in errno) when a write
// fails.
bool WriteChecked(const ByteSink& sink, const uint8_t* fileHeader, const BITMAPINFOHEADER& info,
                  const uint8_t* table, uint64_t tableBytes, const uint8_t* rows,
                  uint64_t rowsBytes, bool topDown) {
    // Sized for the longer header and zeroed: the V4 fields not set below go out as 0, and with a
    // 40-byte header only the first 40 bytes are sent.
    uint8_t infoBytes[kV4HeaderBytes] = {};
    const bool v4 = info.biSize == kV4HeaderBytes;
    PutLe32(infoBytes, info.biSize);
    PutLe32(infoBytes + 4, static_cast<uint32_t>(info.biWidth));
    PutLe32(infoBytes + 8, static_cast<uint32_t>(info.biHeight));
    PutLe16(infoBytes + 12, info.biPlanes);
    PutLe16(infoBytes + 14, info.biBitCount);
    PutLe32(infoBytes + 16, info.biCompression);
    PutLe32(infoBytes + 20, info.biSizeImage);
    PutLe32(infoBytes + 24, static_cast<uint32_t>(info.biXPelsPerMeter));
    PutLe32(infoBytes + 28, static_cast<uint32_t>(info.biYPelsPerMeter));
    PutLe32(infoBytes + 32, info.biClrUsed);
    PutLe32(infoBytes + 36, info.biClrImportant);
    if (v4) {
        // Red, green, blue and alpha masks, and the colour space: LCS_sRGB.
        PutLe32(infoBytes + 40, 0x00FF0000);
        PutLe32(infoBytes + 44, 0x0000FF00);
        PutLe32(infoBytes + 48, 0x000000FF);
        PutLe32(infoBytes + 52, 0xFF000000);
        PutLe32(infoBytes + 56, 0x73524742);
    }
    // The results of the single puts are not looked at; FlushWriter at the end gives the outcome
    // of them all, with the cause in writer.err.
    SinkWriter writer = MakeSinkWriter(sink);
    PutBytes(&writer, fileHeader, kFileHeaderBytes);
    PutBytes(&writer, infoBytes, v4 ? kV4HeaderBytes : kInfoHeaderBytes);
    PutBytes(&writer, table, static_cast<size_t>(tableBytes));
    if (topDown) {
        // The rows from the last up, as pieces of one gathered write.
        const auto height = static_cast<size_t>(info.biHeight);
        // Divides exactly, since rowsBytes is the row size times this height, and WriteBmp has
        // made sure that the height is above 0.
        const size_t rowBytes = static_cast<size_t>(rowsBytes) / height;
        std::vector<ByteRange> pieces;
        try {
            pieces.resize(height);
        } catch (const std::bad_alloc&) {
            // Running out of memory is reported through errno like a failed write, and no
            // exception leaves the function.
            errno = ENOMEM;
            return false;
        }
        // With a height of 3, pieces 0, 1 and 2 point at rows 2, 1 and 0. No pixel data is copied
        // to turn the picture over.
        for (size_t y = 0; y < height; ++y)
            pieces[y] = {rows + (height - 1 - y) * rowBytes, rowBytes};
        PutPieces(&writer, pieces.data(), pieces.size());
    } else {
        PutBytes(&writer, rows, static_cast<size_t>(rowsBytes));
    }
    if (FlushWriter(&writer)) return true;
    errno = writer.err;
    return false;
}

}  // namespace

bool ReadBmpBytes(const uint8_t* data, size_t size, HGLOBAL* block, ImageError* error) {
    *block = nullptr;
    // A null pointer counts as empty input whatever size says, so it ends in kEmpty and is not
    // read.
    return ReadBmp(data, data != nullptr ? size : 0, block, error);
}

bool WriteBmp(const ByteSink& sink, HGLOBAL block, ImageError* error) {
    // A null block gets size 0 and is refused with the blocks too short for a header, before
    // anything is locked.
    const uint64_t blockSize = block != nullptr ? GlobalSize(block) : 0;
    if (blockSize < kInfoHeaderBytes) return Fail(error, ImageError::kBmpBadBlock);
    auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    if (bytes == nullptr) return Fail(error, ImageError::kBmpBadBlock);
    BITMAPINFOHEADER info{};
    std::memcpy(&info, bytes, sizeof info);

    // A top-down block is written bottom-up, as every BMP file is written.
    const bool topDown = info.biHeight < 0 && info.biHeight != INT32_MIN;
    // Only the local copy of the header changes, not the caller's block. INT32_MIN has no positive
    // counterpart, so it stays negative and fails the height check below.
    if (topDown) info.biHeight = -info.biHeight;
    Layout layout{};
    bool sound = info.biSize == kInfoHeaderBytes && info.biWidth > 0 && info.biHeight > 0 &&
                 info.biPlanes == 1 && KnownBitCount(info.biBitCount) &&
                 (info.biCompression == BI_RGB ||
                  (info.biBitCount == 32 && info.biCompression == kAlphaBitFields));
    if (sound && info.biBitCount > 8) info.biClrUsed = 0;  // no table is written above 8 bits
    // LayoutOf runs only when the fields have passed. A block larger than its layout is accepted,
    // because GlobalSize may report more than was asked for.
    sound = sound &&
            LayoutOf(info.biWidth, info.biHeight, info.biBitCount, info.biClrUsed, &layout) ==
                ImageError::kNone &&
            static_cast<uint64_t>(layout.blockBytes) <= blockSize;
    if (!sound) {
        GlobalUnlock(block);
        return Fail(error, ImageError::kBmpBadBlock);
    }

    const uint64_t tableBytes = static_cast<uint64_t>(layout.entries) * 4;
    const uint64_t rowsBytes = static_cast<uint64_t>(layout.rowsBytes);
    const uint8_t* table = bytes + kInfoHeaderBytes;
    // 32 bits with alpha: a BITMAPV4HEADER whose masks name the alpha byte.
    if (info.biBitCount == 32 && info.biCompression == kAlphaBitFields) {
        // This size is also what tells WriteChecked to add the masks. It must be set before
        // headers is computed, and after the check above, which accepts only 40.
        info.biSize = kV4HeaderBytes;
        info.biCompression = kBitFields;
    }
    const uint64_t headers = kFileHeaderBytes + info.biSize;
    uint8_t fileHeader[kFileHeaderBytes] = {'B', 'M'};
    // For a picture of 2 by 2 pixels at 24 bits, each row is 6 bytes padded to 8. The headers take
    // 54 bytes and the rows 16, so the file size is 70 and the rows start at 54. The reserved
    // bytes between the two fields stay 0.
    PutLe32(fileHeader + 2, static_cast<uint32_t>(headers + tableBytes + rowsBytes));
    PutLe32(fileHeader + 10, static_cast<uint32_t>(headers + tableBytes));
    const bool written = WriteChecked(sink, fileHeader, info, table, tableBytes, table + tableBytes,
                                      rowsBytes, topDown);
    // Saved before the unlock, which could change errno, and put back for the caller when the
    // write failed.
    const int err = errno;
    GlobalUnlock(block);
    if (!written) {
        errno = err;
        return Fail(error, ImageError::kWriteFailed);
    }
    *error = ImageError::kNone;
    return true;
}
