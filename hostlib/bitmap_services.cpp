// Bitmap helpers: resolution conversions, colour-table sizes, and the ImageKind of a bitmap
// block. All arithmetic is done in 64 bits and brought back to 32 bits explicitly, so no
// 32-bit argument can overflow it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host/host_services.h"
#include "hostlib/host_internal.h"

namespace {

using hostlib::HostError;

int32_t Saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// numerator / denominator rounded to nearest, halves away from zero; denominator > 0.
int64_t RoundedQuotient(int64_t numerator, int64_t denominator) {
    const int64_t half = denominator / 2;
    return numerator >= 0 ? (numerator + half) / denominator : (numerator - half) / denominator;
}

// The low 32 bits, as the 32-bit arithmetic of the bitmap format gives them.
int32_t Low32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Bytes per row rounded up to whole 32-bit words, with division truncating towards zero as
// the signed 32-bit formula does.
int64_t RowBytesOf(int64_t width, int64_t bits) {
    const int64_t rowBits = width * bits;
    return rowBits / 32 * 4 + (rowBits % 32 != 0 ? 4 : 0);
}

HostError ReadHeader(HGLOBAL block, BITMAPINFOHEADER& header) {
    if (block == nullptr || GlobalSize(block) < sizeof(BITMAPINFOHEADER)) {
        return HostError::kNoBlock;
    }
    const void* bytes = GlobalLock(block);
    if (bytes == nullptr) return HostError::kNoBlock;
    std::memcpy(&header, bytes, sizeof header);
    GlobalUnlock(block);
    return HostError::kNone;
}

}  // namespace

extern "C" {

// 1 inch = 0.0254 m: pixels per metre = dots per inch * 10000 / 254.
HOST_API int32_t CovertDotI2M(int32_t dotsPerInch) {
    return Saturate(RoundedQuotient(static_cast<int64_t>(dotsPerInch) * 10000, 254));
}

HOST_API int32_t CovertDotM2I(int32_t pixelsPerMetre) {
    return Saturate(RoundedQuotient(static_cast<int64_t>(pixelsPerMetre) * 254, 10000));
}

// biClrUsed when set; else a full table for 1 to 8 bits per pixel; none for more, or for a
// bit count of 0 (a bitmap with no pixel format of its own).
HOST_API int32_t DibNumColors(const BITMAPINFOHEADER* header) {
    if (header == nullptr) return 0;
    if (header->biClrUsed != 0) return Saturate(header->biClrUsed);
    if (header->biBitCount >= 1 && header->biBitCount <= 8) return 1 << header->biBitCount;
    return 0;
}

HOST_API int32_t GetDibPalSize(const BITMAPINFOHEADER* header) {
    return Saturate(static_cast<int64_t>(DibNumColors(header)) *
                    static_cast<int64_t>(sizeof(RGBQUAD)));
}

HOST_API ImageKind GetImageKind(HGLOBAL block) {
    ImageKind kind{};
    BITMAPINFOHEADER header{};
    if (ReadHeader(block, header) != HostError::kNone) return kind;
    kind.BitCount = static_cast<int16_t>(header.biBitCount);
    kind.XDpi = CovertDotM2I(header.biXPelsPerMeter);
    kind.YDpi = CovertDotM2I(header.biYPelsPerMeter);
    kind.Width = header.biWidth;
    kind.Height = header.biHeight;
    kind.RowBytes = Low32(RowBytesOf(header.biWidth, header.biBitCount));
    kind.ImageSize = Low32(static_cast<int64_t>(kind.RowBytes) * header.biHeight);
    return kind;
}

}  // extern "C"
