/*
 * Converts between uncompressed BMP files and movable global memory blocks that hold a
 * BITMAPINFOHEADER, a colour table and the pixel rows back to back. Both read entry points wrap
 * their input in a ByteSource and meet in ReadBmp, which checks the header, has LayoutOf work out
 * the sizes, holds those against the source's length, and only then allocates and copies. Both
 * write entry points meet in WriteBmp, which puts the block through the same LayoutOf before
 * WriteBmpTo sends the pieces out in file order through WriteAll. Failures come back as a
 * BmpError; the write side also keeps errno for its caller.
 */
#include "bmp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/checked_size.h"

namespace {

constexpr uint64_t kFileHeaderBytes = 14;
constexpr uint64_t kInfoHeaderBytes = 40;
// 54 bytes: the colour table starts here in the file, so a pixel offset below this can never be
// valid.
constexpr uint64_t kHeadersBytes = kFileHeaderBytes + kInfoHeaderBytes;
constexpr int64_t kMaxRowBits = INT32_MAX;  // the module computes row sizes in 32 bits

// A BMP file being read: an open descriptor, or bytes in memory.
struct ByteSource {
    // Used only when data is null; ReadBmpBytes sets it to -1.
    int fd;
    const uint8_t* data;
    // For a file this is the length fstat gave at opening. It bounds reads even if the file grows
    // later.
    uint64_t size;
};

// Reads up to count bytes at offset; returns how many arrived, or -1 on an I/O error.
int64_t ReadAt(const ByteSource& source, uint64_t offset, void* destination, uint64_t count) {
    // Starting at or past the end is a short read of 0 bytes, not an error. The test also keeps
    // the subtraction below from wrapping.
    if (offset >= source.size) return 0;
    // Clamped by subtraction because offset + count could wrap. With size 100, offset 60 and count
    // 80, 40 bytes are read.
    if (count > source.size - offset) count = source.size - offset;
    if (source.data != nullptr) {
        std::memcpy(destination, source.data + offset, static_cast<size_t>(count));
        return static_cast<int64_t>(count);
    }
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    while (done < count) {
        // At most 1 GiB is asked for at a time, so the count fits the signed result of pread and a
        // large image simply takes several turns.
        const uint64_t chunk = count - done < (1u << 30) ? count - done : (1u << 30);
        const ssize_t got = pread(source.fd, out + done, static_cast<size_t>(chunk),
                                  static_cast<off_t>(offset + done));
        // Nothing was transferred, and pread takes an explicit offset, so the same request can be
        // repeated as it is.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        // The file ended earlier than its recorded size. The short count goes back to the caller,
        // which compares it with what it needed.
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

uint16_t Le16(const uint8_t* p) {
    // Assembled byte by byte, so neither alignment nor the host's byte order matters: the bytes 18
    // 00 (hex) give 24.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift; a plain int shifted by 24 could run into
    // the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    // The low half goes first: 0x12345678 is stored as 78 56 34 12.
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

bool KnownBitCount(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Layout of a bitmap: colour-table entries and the bytes of all rows; -1 sizes when the
// bitmap could not be held in one block.
struct Layout {
    int64_t entries;
    int64_t rowsBytes;
    int64_t blockBytes;
};

// The colour table is biClrUsed entries, or 2^bits when that is 0, for up to 8 bits, and
// nothing above (as GetDibPalSize counts it). Sizes are checked in 64 bits.
BmpError LayoutOf(int64_t width, int64_t height, int64_t bits, uint32_t clrUsed, Layout* layout) {
    // A 24-bit image of 3 by 2 pixels has no table, 12 bytes a row once 9 are padded to a multiple
    // of 4, 24 bytes of rows and a block of 40 + 0 + 24 = 64. On an error return the layout may be
    // only partly filled, so callers use it only after kNone.
    layout->entries = 0;
    if (bits <= 8) {
        const int64_t full = INT64_C(1) << bits;
        // An explicit count may be smaller than the depth allows but not larger: at 4 bits, 16
        // entries pass and 17 are refused.
        if (clrUsed > full) return BmpError::kTooManyColours;
        layout->entries = clrUsed != 0 ? clrUsed : full;
    }
    // The padded width in bits is bounded before the row size is computed from it. At 32 bits a
    // width of 67108864 already makes 2147483648 bits and is refused.
    if (CheckedMulAdd(width, bits, 31, kMaxRowBits) < 0) return BmpError::kTooLarge;
    layout->rowsBytes = CheckedMulAdd(BitmapRowBytes64(width, bits), height, 0);
    if (layout->rowsBytes < 0) return BmpError::kTooLarge;
    // Four bytes per table entry on top of header and rows. The file header is not counted, since
    // a block does not hold one.
    layout->blockBytes = CheckedMulAdd(layout->entries, 4, kInfoHeaderBytes + layout->rowsBytes);
    if (layout->blockBytes < 0) return BmpError::kTooLarge;
    return BmpError::kNone;
}

bool Fail(BmpError* error, BmpError what) {
    *error = what;
    return false;
}

BmpError OpenError(int err) {
    // Errors without a case of their own, such as running out of descriptors, are reported as a
    // failed read.
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return BmpError::kNoSuchFile;
        case EACCES:
        case EPERM:
            return BmpError::kNoPermission;
        case EISDIR:
            return BmpError::kIsDirectory;
        default:
            return BmpError::kReadFailed;
    }
}

BmpError CreateError(int err) {
    // Separate from OpenError because ENOENT means something else here: the file is created when
    // absent, so what is missing is a directory on the way to it. WriteBmp also passes in errors
    // from writing and closing, hence the disk-full cases.
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return BmpError::kNoSuchDirectory;
        case EACCES:
        case EPERM:
            return BmpError::kNoPermission;
        case EISDIR:
            return BmpError::kIsDirectory;
        case EROFS:
            return BmpError::kReadOnlyFileSystem;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return BmpError::kNoSpace;
        default:
            return BmpError::kWriteFailed;
    }
}

bool ReadBmp(const ByteSource& source, HGLOBAL* block, BmpError* error) {
    *block = nullptr;
    // Tested before the signature so that an empty file gets its own message and not "not a BMP
    // file".
    if (source.size == 0) return Fail(error, BmpError::kEmpty);

    // Zero-filled, so the signature test below reads defined bytes even when fewer than two
    // arrived.
    uint8_t head[kHeadersBytes] = {};
    const int64_t got = ReadAt(source, 0, head, kHeadersBytes);
    if (got < 0) return Fail(error, BmpError::kReadFailed);
    // A file holding just the letter B passes here and is then called truncated, because what
    // there is of it matches.
    if (head[0] != 'B' || (got >= 2 && head[1] != 'M')) return Fail(error, BmpError::kNotBmp);
    // 18 bytes are the file header plus the 4-byte size field of the next header. With that field
    // present, a file using another header type is refused for its header size even when it is
    // shorter than 54 bytes.
    if (got < 18) return Fail(error, BmpError::kTruncatedHeader);
    if (Le32(head + 14) != kInfoHeaderBytes) return Fail(error, BmpError::kHeaderSize);
    if (got < static_cast<int64_t>(kHeadersBytes)) return Fail(error, BmpError::kTruncatedHeader);

    // Where the rows start, counted from the beginning of the file. It is checked further down,
    // once the table size is known.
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

    // The depth has to be settled before LayoutOf uses it. The height is read as signed, so
    // 0xFFFFFFFF becomes -1 and is refused as top-down.
    if (info.biPlanes != 1) return Fail(error, BmpError::kPlanes);
    if (!KnownBitCount(info.biBitCount)) return Fail(error, BmpError::kBitCount);
    if (info.biCompression != BI_RGB) return Fail(error, BmpError::kCompressed);
    if (info.biWidth <= 0) return Fail(error, BmpError::kBadWidth);
    if (info.biHeight < 0) return Fail(error, BmpError::kTopDown);
    if (info.biHeight == 0) return Fail(error, BmpError::kBadHeight);
    // Above 8 bits a colour table is optional and only a hint; the block carries none.
    if (info.biBitCount > 8) info.biClrUsed = 0;

    Layout layout{};
    const BmpError bad =
        LayoutOf(info.biWidth, info.biHeight, info.biBitCount, info.biClrUsed, &layout);
    if (bad != BmpError::kNone) return Fail(error, bad);
    const uint64_t tableBytes = static_cast<uint64_t>(layout.entries) * 4;
    const uint64_t rowsBytes = static_cast<uint64_t>(layout.rowsBytes);
    // The table has to lie inside the source before the pixel offset is judged against its end.
    if (kHeadersBytes + tableBytes > source.size) {
        return Fail(error, BmpError::kTruncatedColourTable);
    }
    // With 256 entries the rows can start at 54 + 1024 = 1078 at the earliest. A later start is
    // accepted, and the gap is not copied.
    if (offBits < kHeadersBytes + tableBytes) return Fail(error, BmpError::kOffsetInHeader);
    // Has to come before the next test, whose subtraction would wrap for an offset beyond the end.
    if (offBits > source.size) return Fail(error, BmpError::kOffsetPastEnd);
    if (rowsBytes > source.size - offBits) return Fail(error, BmpError::kRowsPastEnd);

    // From here on there is a block to give back, so each failure below frees it before returning.
    HGLOBAL made =
        GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(layout.blockBytes));
    if (made == nullptr) return Fail(error, BmpError::kNoMemory);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(made));
    if (bytes == nullptr) {
        GlobalFree(made);
        return Fail(error, BmpError::kNoMemory);
    }
    // The header is stored as parsed, except that biClrUsed is already 0 above 8 bits. Whoever
    // sizes the table from this header therefore arrives at the layout used here.
    std::memcpy(bytes, &info, sizeof info);
    // Rows follow the table directly, wherever offBits placed them in the file.
    uint8_t* rows = bytes + kInfoHeaderBytes + tableBytes;
    // The file may shrink while it is read; anything short is a failed read.
    const bool whole = ReadAt(source, kHeadersBytes, bytes + kInfoHeaderBytes, tableBytes) ==
                           static_cast<int64_t>(tableBytes) &&
                       ReadAt(source, offBits, rows, rowsBytes) == static_cast<int64_t>(rowsBytes);
    // Unlocked on both outcomes, since the caller is promised an unlocked block.
    GlobalUnlock(made);
    if (!whole) {
        GlobalFree(made);
        return Fail(error, BmpError::kReadFailed);
    }
    *block = made;
    *error = BmpError::kNone;
    return true;
}

// Writes a block that has been checked to the descriptor; returns 0 or the errno of the
// failure.
int WriteBmpTo(int fd, const uint8_t* fileHeader, const BITMAPINFOHEADER& info,
               const uint8_t* table, uint64_t tableBytes, const uint8_t* rows, uint64_t rowsBytes) {
    // Each field is stored at its own offset in little-endian order, so the file does not depend
    // on how the host lays out the structure.
    uint8_t infoBytes[kInfoHeaderBytes];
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
    // File order: file header, info header, table, rows. The chain stops at the first failure,
    // which leaves errno from that very write. An empty table counts as written without a system
    // call.
    if (!WriteAll(fd, fileHeader, kFileHeaderBytes) || !WriteAll(fd, infoBytes, kInfoHeaderBytes) ||
        !WriteAll(fd, table, tableBytes) || !WriteAll(fd, rows, rowsBytes)) {
        return errno;
    }
    return 0;
}

// Checks the block and writes it to the descriptor, or to a file it creates at path (removed
// again on failure) when fd is -1.
bool WriteBmp(int fd, const char* path, HGLOBAL block, BmpError* error) {
    const uint64_t blockSize = GlobalSize(block);
    // The header is copied out below, so the block must hold at least that much.
    if (blockSize < kInfoHeaderBytes) return Fail(error, BmpError::kBadBlock);
    auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    if (bytes == nullptr) return Fail(error, BmpError::kBadBlock);
    BITMAPINFOHEADER info{};
    std::memcpy(&info, bytes, sizeof info);

    Layout layout{};
    // The same limits ReadBmp sets, gathered into one answer: whatever is wrong with a block, the
    // caller gets kBadBlock.
    bool sound = info.biSize == kInfoHeaderBytes && info.biWidth > 0 && info.biHeight > 0 &&
                 info.biPlanes == 1 && KnownBitCount(info.biBitCount) &&
                 info.biCompression == BI_RGB;
    if (sound && info.biBitCount > 8) info.biClrUsed = 0;  // no table is written above 8 bits
    // LayoutOf runs only when the header fields have passed. A block larger than its layout is
    // accepted, and the surplus is not written.
    sound = sound &&
            LayoutOf(info.biWidth, info.biHeight, info.biBitCount, info.biClrUsed, &layout) ==
                BmpError::kNone &&
            static_cast<uint64_t>(layout.blockBytes) <= blockSize;
    if (!sound) {
        GlobalUnlock(block);
        return Fail(error, BmpError::kBadBlock);
    }

    const uint64_t tableBytes = static_cast<uint64_t>(layout.entries) * 4;
    const uint64_t rowsBytes = static_cast<uint64_t>(layout.rowsBytes);
    // Bytes 6 to 9, the reserved fields, stay zero.
    uint8_t fileHeader[kFileHeaderBytes] = {'B', 'M'};
    // Total file length, then the offset of the rows. For the 3 by 2 image at 24 bits these are 54
    // + 24 = 78 and 54.
    PutLe32(fileHeader + 2, static_cast<uint32_t>(kHeadersBytes + tableBytes + rowsBytes));
    PutLe32(fileHeader + 10, static_cast<uint32_t>(kHeadersBytes + tableBytes));
    const uint8_t* table = bytes + kInfoHeaderBytes;
    int err = 0;
    const int out = fd >= 0 ? fd : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        err = errno;
    } else {
        err = WriteBmpTo(out, fileHeader, info, table, tableBytes, table + tableBytes, rowsBytes);
        // Only a file opened here is closed and, on failure, removed; a descriptor passed in stays
        // open for its owner.
        if (fd < 0) {
            // Closing can report a write error that was held back until now, so it counts as a
            // failure, but it does not replace an earlier one.
            if (close(out) != 0 && err == 0) err = errno;
            if (err != 0) unlink(path);
        }
    }
    GlobalUnlock(block);
    if (err != 0) {
        // Closing, unlinking and unlocking may have changed errno, so the first failure is put
        // back for callers that read it.
        errno = err;
        return Fail(error, CreateError(err));
    }
    *error = BmpError::kNone;
    return true;
}

}  // namespace

bool WriteAll(int fd, const uint8_t* data, uint64_t count) {
    // A count of 0 succeeds without touching the descriptor.
    while (count > 0) {
        const uint64_t chunk = count < (1u << 30) ? count : (1u << 30);
        const ssize_t put = write(fd, data, static_cast<size_t>(chunk));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that takes nothing sets no errno. Going round again could loop forever, so
            // it is turned into a full disk.
            if (put == 0) errno = ENOSPC;
            return false;
        }
        data += put;
        count -= static_cast<uint64_t>(put);
    }
    return true;
}

const char* BmpErrorText(BmpError error) {
    // There is no default case, so a compiler that checks enum switches can point out a new error
    // without a text. The return at the end answers values outside the enum.
    switch (error) {
        case BmpError::kNone:
            return "no error";
        case BmpError::kNoSuchFile:
            return "no such file";
        case BmpError::kIsDirectory:
            return "is a directory";
        case BmpError::kNotRegularFile:
            return "not a regular file";
        case BmpError::kNoPermission:
            return "permission denied";
        case BmpError::kReadFailed:
            return "cannot read the file";
        case BmpError::kEmpty:
            return "file is empty";
        case BmpError::kNotBmp:
            return "not a BMP file (it does not start with \"BM\")";
        case BmpError::kTruncatedHeader:
            return "truncated BMP header";
        case BmpError::kHeaderSize:
            return "unsupported BMP header (only the 40-byte BITMAPINFOHEADER is read)";
        case BmpError::kPlanes:
            return "bad BMP header (planes is not 1)";
        case BmpError::kBitCount:
            return "unsupported bits per pixel (1, 4, 8, 16, 24 or 32 are read)";
        case BmpError::kCompressed:
            return "compressed BMP (only uncompressed BMP is read)";
        case BmpError::kBadWidth:
            return "bad width (zero or negative)";
        case BmpError::kTopDown:
            return "top-down BMP (negative height) is not supported";
        case BmpError::kBadHeight:
            return "bad height (zero)";
        case BmpError::kTooManyColours:
            return "more colours than the bit depth allows";
        case BmpError::kTooLarge:
            return "image too large (over 2 GB)";
        case BmpError::kTruncatedColourTable:
            return "truncated colour table";
        case BmpError::kOffsetInHeader:
            return "pixel data offset points inside the header or colour table";
        case BmpError::kOffsetPastEnd:
            return "pixel data offset points past the end of the file";
        case BmpError::kRowsPastEnd:
            return "pixel rows run past the end of the file (truncated)";
        case BmpError::kNoMemory:
            return "not enough memory";
        case BmpError::kBadBlock:
            return "not a bitmap that can be written as BMP";
        case BmpError::kNoSuchDirectory:
            return "no such directory";
        case BmpError::kReadOnlyFileSystem:
            return "read-only file system";
        case BmpError::kNoSpace:
            return "file too large / disk full";
        case BmpError::kWriteFailed:
            return "write failed";
    }
    return "unknown error";
}

bool ReadBmpFile(const char* path, HGLOBAL* block, BmpError* error) {
    *block = nullptr;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fail(error, OpenError(errno));
    struct stat st {};
    bool ok = false;
    // Asked of the descriptor and not of the path, so the type and size belong to the file
    // actually opened, even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        *error = BmpError::kReadFailed;
    } else if (S_ISDIR(st.st_mode)) {
        *error = BmpError::kIsDirectory;
    } else if (!S_ISREG(st.st_mode)) {
        *error = BmpError::kNotRegularFile;
    } else {
        ok = ReadBmp(ByteSource{fd, nullptr, static_cast<uint64_t>(st.st_size)}, block, error);
    }
    close(fd);
    return ok;
}

bool ReadBmpBytes(const uint8_t* data, size_t size, HGLOBAL* block, BmpError* error) {
    *block = nullptr;
    // Null data is given size 0 and is refused as empty. ReadAt would otherwise take the null
    // pointer for a file source and read from descriptor -1.
    return ReadBmp(ByteSource{-1, data, data != nullptr ? size : 0}, block, error);
}

bool WriteBmpFile(const char* path, HGLOBAL block, BmpError* error) {
    return WriteBmp(-1, path, block, error);
}

bool WriteBmpDescriptor(int fd, HGLOBAL block, BmpError* error) {
    return WriteBmp(fd, nullptr, block, error);
}
