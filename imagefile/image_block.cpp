/*
 * Allocates, checks and locks bitmap blocks in global memory, and gives callers a view with
 * pointers straight to the colour table and rows. Creating and opening both pass through
 * ImageBlockBytes first, so the pointer arithmetic here and in the row functions rests on sizes
 * already checked. The view's header copy keeps its height positive and topDown holds the
 * orientation; StoreHeader joins the two again when the header goes back into the block. The
 * pointers hold only while the block is locked, so a view must not be used after CloseImageBlock,
 * which clears it.
 */
#include "imagefile/image_block.h"

#include <cstring>

#include "common/checked_size.h"

namespace {

constexpr int64_t kHeaderBytes = 40;
constexpr int64_t kMaxRowBits = INT32_MAX;  // the module computes row sizes in 32 bits

int32_t FullTable(int32_t bits) {
    return bits <= 8 ? 1 << bits : 0;
}

// The view's header into its block, the height negative for a top-down block.
void StoreHeader(const ImageBlockView& view) {
    BITMAPINFOHEADER stored = view.info;
    if (view.topDown) stored.biHeight = -stored.biHeight;
    // The header lies directly before the table, so it is reached by stepping back 40 bytes; the
    // block must still be locked.
    std::memcpy(reinterpret_cast<uint8_t*>(view.table) - kHeaderBytes, &stored, sizeof stored);
}

}  // namespace

int64_t ImageBlockBytes(int64_t width, int64_t height, int64_t bits, int64_t entries) {
    if (width <= 0 || height <= 0 || height > INT32_MAX) return -1;
    // Limits the row's bits, with the 31 added for rounding up to 32-bit words, before the row
    // size is used. At 24 bits a width of 89,478,485 gives 2,147,483,640 + 31, which is over the
    // limit and refused.
    if (CheckedMulAdd(width, bits, 31, kMaxRowBits) < 0) return -1;
    const int64_t rows = CheckedMulAdd(BitmapRowBytes64(width, bits), height, 0);
    if (rows < 0) return -1;
    // For 10 x 3 pixels at 4 bits with 16 entries, a row of 40 bits takes 8 bytes, so the total is
    // 24 for the rows, 64 for the table and 40 for the header: 128.
    return CheckedMulAdd(entries, 4, kHeaderBytes + rows);
}

bool ImageBlockFits(int64_t width, int64_t height, int32_t bits) {
    return ImageBlockBytes(width, height, bits, FullTable(bits)) >= 0;
}

ImageError CreateImageBlock(int64_t width, int64_t height, int32_t bits, ImageBlockView* view,
                            bool topDown) {
    *view = ImageBlockView{};
    const int64_t bytes = ImageBlockBytes(width, height, bits, FullTable(bits));
    if (bytes < 0) return ImageError::kTooLarge;
    // A movable block has no usable address until GlobalLock gives one. Zeroing means the table,
    // the row padding and any alpha bytes start at 0.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(bytes));
    if (block == nullptr) return ImageError::kNoMemory;
    auto* base = static_cast<uint8_t*>(GlobalLock(block));
    if (base == nullptr) {
        GlobalFree(block);
        return ImageError::kNoMemory;
    }
    BITMAPINFOHEADER& info = view->info;
    info.biSize = kHeaderBytes;
    info.biWidth = static_cast<LONG>(width);
    info.biHeight = static_cast<LONG>(height);
    info.biPlanes = 1;
    info.biBitCount = static_cast<WORD>(bits);
    info.biCompression = bits == 32 ? kAlphaBitFields : BI_RGB;
    view->handle = block;
    view->entries = FullTable(bits);
    view->table = reinterpret_cast<RGBQUAD*>(base + kHeaderBytes);
    view->rows = base + kHeaderBytes + 4 * view->entries;
    view->rowBytes = static_cast<size_t>(BitmapRowBytes64(width, bits));
    info.biSizeImage = static_cast<DWORD>(view->rowBytes * static_cast<size_t>(height));
    view->topDown = topDown;
    StoreHeader(*view);
    return ImageError::kNone;
}

bool OpenImageBlock(HGLOBAL block, ImageBlockView* view) {
    *view = ImageBlockView{};
    const uint64_t size = GlobalSize(block);
    // GlobalSize gives 0 for a handle it cannot measure, so that case also ends here, before the
    // header is copied.
    if (size < kHeaderBytes) return false;
    auto* base = static_cast<uint8_t*>(GlobalLock(block));
    if (base == nullptr) return false;
    BITMAPINFOHEADER info{};
    std::memcpy(&info, base, sizeof info);
    // INT32_MIN has no positive counterpart, so it is not negated; it stays negative and
    // ImageBlockBytes refuses it.
    const bool topDown = info.biHeight < 0 && info.biHeight != INT32_MIN;
    if (topDown) info.biHeight = -info.biHeight;
    const int32_t bits = info.biBitCount;
    // The biClrUsed test is unsigned and comes before the count is used as an int32_t, so a huge
    // count cannot pass as a negative one. At 4 bits 16 entries pass and 17 are refused; above 8
    // bits the field is ignored.
    bool sound =
        info.biSize == kHeaderBytes && info.biPlanes == 1 &&
        (info.biCompression == BI_RGB || (bits == 32 && info.biCompression == kAlphaBitFields)) &&
        (bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32) &&
        (bits > 8 || info.biClrUsed <= static_cast<DWORD>(FullTable(bits)));
    const int32_t entries = bits > 8              ? 0
                            : info.biClrUsed != 0 ? static_cast<int32_t>(info.biClrUsed)
                                                  : FullTable(bits);
    const int64_t bytes = sound ? ImageBlockBytes(info.biWidth, info.biHeight, bits, entries) : -1;
    // The block may be larger than the bitmap needs, as GlobalSize can exceed the size asked for,
    // but not smaller.
    if (bytes < 0 || static_cast<uint64_t>(bytes) > size) {
        GlobalUnlock(block);
        return false;
    }
    view->handle = block;
    view->info = info;
    view->entries = entries;
    view->table = reinterpret_cast<RGBQUAD*>(base + kHeaderBytes);
    view->rows = base + kHeaderBytes + 4 * entries;
    view->rowBytes = static_cast<size_t>(BitmapRowBytes64(info.biWidth, bits));
    view->topDown = topDown;
    return true;
}

void SetImageResolution(ImageBlockView* view, int32_t xPelsPerMeter, int32_t yPelsPerMeter) {
    view->info.biXPelsPerMeter = xPelsPerMeter;
    view->info.biYPelsPerMeter = yPelsPerMeter;
    StoreHeader(*view);
}

void CloseImageBlock(ImageBlockView* view, bool release) {
    // A cleared view has no handle, so closing it a second time does nothing.
    if (view->handle == nullptr) return;
    GlobalUnlock(view->handle);
    if (release) GlobalFree(view->handle);
    *view = ImageBlockView{};
}

void RowToRgb(const ImageBlockView& view, int64_t y, uint8_t* rgb) {
    const uint8_t* row = RowFromTop(view, y);
    const int32_t bits = view.info.biBitCount;
    const int64_t width = view.info.biWidth;
    if (bits == 24 || bits == 32) {
        const int64_t step = bits / 8;
        for (int64_t x = 0; x < width; ++x) {
            // The block stores blue, green, red, so bytes 0 and 2 change places; a fourth byte is
            // stepped over.
            rgb[3 * x] = row[step * x + 2];
            rgb[3 * x + 1] = row[step * x + 1];
            rgb[3 * x + 2] = row[step * x];
        }
        return;
    }
    for (int64_t x = 0; x < width; ++x) {
        const uint32_t i = IndexAt(row, bits, x);
        // A block may hold fewer entries than its depth can index, for example 10 entries at 8
        // bits, where a pixel of 200 would read past the table.
        const RGBQUAD c = i < static_cast<uint32_t>(view.entries) ? view.table[i] : RGBQUAD{};
        rgb[3 * x] = c.rgbRed;
        rgb[3 * x + 1] = c.rgbGreen;
        rgb[3 * x + 2] = c.rgbBlue;
    }
}

void ClearRowTails(const ImageBlockView& view) {
    // For 10 pixels at 1 bit, whole is 1 and rest is 2. The mask 0xFF00 >> 2, cut to a byte, is
    // 0xC0 and keeps the two used bits of byte 1; memset then clears bytes 2 and 3 of the 4-byte
    // row.
    const uint64_t usedBits = uint64_t(view.info.biWidth) * view.info.biBitCount;
    const size_t whole = static_cast<size_t>(usedBits / 8);
    const uint32_t rest = static_cast<uint32_t>(usedBits % 8);
    for (int64_t y = 0; y < view.info.biHeight; ++y) {
        uint8_t* row = RowFromTop(view, y);
        size_t from = whole;
        if (rest != 0) row[from++] &= static_cast<uint8_t>(0xFF00u >> rest);
        std::memset(row + from, 0, view.rowBytes - from);
    }
}

bool BlockHasAlpha(const ImageBlockView& view) {
    return view.info.biBitCount == 32 && view.info.biCompression == kAlphaBitFields;
}
