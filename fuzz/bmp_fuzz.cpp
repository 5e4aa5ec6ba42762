// The image-file library's BMP reader on arbitrary bytes, and the module's saver on what it
// accepts.
//
// A bitmap the reader accepts is written as BMP and read back: the same block. It is also
// saved as PCX through the module (16 and 32 bits are refused with status 4) and loaded
// again: the same pixels and colours.
// Nothing may be held afterwards.
#include <cstring>
#include <vector>

#include "common/checked_size.h"
#include "fuzz/fuzz_support.h"
#include "imagefile/bmp_file.h"
#include "module/module_interface.h"

namespace {

bool SameBlocks(HGLOBAL a, HGLOBAL b) {
    if (GlobalSize(a) != GlobalSize(b)) return false;
    const void* first = GlobalLock(a);
    const void* second = GlobalLock(b);
    const bool same = std::memcmp(first, second, GlobalSize(a)) == 0;
    GlobalUnlock(b);
    GlobalUnlock(a);
    return same;
}

// Whether the module can write the bitmap: its bit count, and sizes that the PCX header's
// 16-bit fields (Xmax, Ymax, BytesPerLine) hold.
bool Writable(const BITMAPINFOHEADER& header) {
    const int64_t width = header.biWidth;
    const int64_t bits = header.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
    const int64_t bytesPerLine = bits == 24 ? width : (width * bits + 7) / 8;
    return width <= 65536 && header.biHeight <= 65536 && bytesPerLine <= 65535;
}

// The reloaded block holds the given bitmap's pixels (the first width x bits bits of each
// row; the rest zero) and its colours, white beyond the entries it has.
void CheckSameImage(HGLOBAL given, HGLOBAL loaded) {
    auto* a = static_cast<const uint8_t*>(GlobalLock(given));
    auto* b = static_cast<const uint8_t*>(GlobalLock(loaded));
    BITMAPINFOHEADER ha;
    BITMAPINFOHEADER hb;
    std::memcpy(&ha, a, sizeof ha);
    std::memcpy(&hb, b, sizeof hb);
    FUZZ_CHECK(hb.biWidth == ha.biWidth && hb.biHeight == ha.biHeight);
    FUZZ_CHECK(hb.biBitCount == ha.biBitCount);

    const int32_t bits = ha.biBitCount;
    const int32_t entries = bits == 24 ? 0 : 1 << bits;
    const int32_t givenEntries = bits == 24 ? 0 : DibNumColors(&ha);
    for (int32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = b + 40 + 4 * i;
        const uint8_t white[4] = {255, 255, 255, 0};
        const uint8_t* expected = i < givenEntries ? a + 40 + 4 * i : white;
        FUZZ_CHECK(std::memcmp(entry, expected, 3) == 0 && entry[3] == 0);
    }

    const uint8_t* rowsA = a + 40 + 4 * givenEntries;
    const uint8_t* rowsB = b + 40 + 4 * entries;
    const size_t rowBytes = static_cast<size_t>(BitmapRowBytes(ha.biWidth, bits));
    const uint64_t rowBits = uint64_t(ha.biWidth) * static_cast<uint64_t>(bits);
    const size_t whole = static_cast<size_t>(rowBits / 8);
    const uint32_t rest = static_cast<uint32_t>(rowBits % 8);
    const uint8_t mask = static_cast<uint8_t>(0xFF00u >> rest);
    for (int32_t r = 0; r < ha.biHeight; ++r) {
        const uint8_t* rowA = rowsA + static_cast<size_t>(r) * rowBytes;
        const uint8_t* rowB = rowsB + static_cast<size_t>(r) * rowBytes;
        FUZZ_CHECK(std::memcmp(rowA, rowB, whole) == 0);
        if (rest != 0) FUZZ_CHECK(rowB[whole] == (rowA[whole] & mask));
        for (size_t k = whole + (rest != 0 ? 1 : 0); k < rowBytes; ++k) FUZZ_CHECK(rowB[k] == 0);
    }
    GlobalUnlock(loaded);
    GlobalUnlock(given);
}

void CheckPcxRoundTrip(const MemFile& pcx, HGLOBAL block) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, GlobalLock(block), sizeof header);
    GlobalUnlock(block);
    const int32_t saved = _TQPcxFileSave(pcx.Ref(), block, SilentTarget(), 0, 0, 0);
    const int32_t status = GetErrorStatus();
    if (header.biBitCount == 16 || header.biBitCount == 32) {
        FUZZ_CHECK(saved == 0 && status == STATUS_BAD_DEPTH);
        return;
    }
    if (!Writable(header)) {
        FUZZ_CHECK(saved == 0 && status == STATUS_FAILED);
        return;
    }
    FUZZ_CHECK(saved == 1 && status == STATUS_OK);
    HGLOBAL loaded = _TQPcxFileLoad(pcx.Ref(), SilentTarget(), 0, 0, 0);
    FUZZ_CHECK(loaded != nullptr);
    CheckSameImage(block, loaded);
    GlobalFree(loaded);
    pcx.Fill(nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MemFile pcx("pcx-output");
    const Held before = TakeHeld();

    HGLOBAL block = nullptr;
    ImageError error = ImageError::kNone;
    const bool read = ReadBmpBytes(data, size, &block, &error);
    FUZZ_CHECK(read == (block != nullptr) && read == (error == ImageError::kNone));
    FUZZ_CHECK(std::strlen(ImageErrorText(error)) != 0);
    if (read) {
        std::vector<uint8_t> bmp;
        ImageError writeError = ImageError::kNone;
        FUZZ_CHECK(WriteBmp(VectorSink(&bmp), block, &writeError));
        HGLOBAL again = nullptr;
        ImageError againError = ImageError::kNone;
        FUZZ_CHECK(ReadBmpBytes(bmp.data(), bmp.size(), &again, &againError));
        FUZZ_CHECK(SameBlocks(block, again));
        GlobalFree(again);
        CheckPcxRoundTrip(pcx, block);
        GlobalFree(block);
    }
    FUZZ_CHECK(NothingHeldSince(before));
    return 0;
}
