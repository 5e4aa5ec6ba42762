// The whole load path on arbitrary bytes, through the three entry points.
//
// Each input is a file in memory. It is described, loaded with a silent progress target, and
// the outcome is checked against what the file format alone says of it: which files are
// refused, and for the others every byte of the bitmap block, the rows decoded by the plain
// reference loops. A loaded bitmap is then saved and loaded again, and must come back the
// same. Nothing may be held afterwards.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/checked_size.h"
#include "fuzz/fuzz_support.h"
#include "module/module_interface.h"
#include "tests/reference/plain_codec.h"

namespace {

// Bitmaps up to this size are compared byte by byte; larger ones (a header of a few bytes can
// state up to 2 GiB) are only loaded and released. Those of up to kSavedRows rows are saved
// again too (the saver writes each scan line with its own write).
constexpr int64_t kCheckedBlockBytes = int64_t{1} << 20;
constexpr int32_t kSavedRows = 2048;
constexpr size_t kHeaderBytes = 128;
constexpr size_t kTrailerBytes = 769;
constexpr size_t kSourcePadding = 10;

uint32_t Le16(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

// What a load must give for a file, from the format's rules alone.
struct Expectation {
    bool accepted;
    uint32_t bitsPerPixel;
    uint32_t planes;
    uint32_t bytesPerLine;
    int32_t width;
    int32_t height;
    int32_t bits;
    int64_t rowBytes;
    int64_t blockBytes;
    uint8_t colours[256][3];  // red, green, blue
};

bool LayoutSupported(uint32_t bitsPerPixel, uint32_t planes) {
    return (bitsPerPixel == 1 && (planes == 1 || planes == 4)) ||
           (bitsPerPixel == 4 && planes == 1) ||
           (bitsPerPixel == 8 && (planes == 1 || planes == 3));
}

Expectation Expect(const uint8_t* data, size_t size) {
    Expectation e{};
    if (size < kHeaderBytes || data[0] != 10 || data[2] != 1) return e;
    e.bitsPerPixel = data[3];
    e.planes = data[65];
    if (!LayoutSupported(e.bitsPerPixel, e.planes)) return e;
    e.width = static_cast<int32_t>(Le16(data + 8)) - static_cast<int32_t>(Le16(data + 4)) + 1;
    e.height = static_cast<int32_t>(Le16(data + 10)) - static_cast<int32_t>(Le16(data + 6)) + 1;
    e.bytesPerLine = Le16(data + 66);
    if (e.width <= 0 || e.height <= 0) return e;
    const int64_t pixelsPerLine =
        e.planes == 3 ? e.bytesPerLine : int64_t{e.bytesPerLine} * 8 / e.bitsPerPixel;
    if (e.width > pixelsPerLine) return e;
    e.bits = static_cast<int32_t>(e.planes * e.bitsPerPixel);
    e.rowBytes = (int64_t{e.width} * e.bits + 31) / 32 * 4;
    e.blockBytes = (e.bits == 24 ? 40 : 1064) + e.rowBytes * e.height;
    if (e.blockBytes > INT32_MAX) return e;
    for (int i = 0; i < 16; ++i) std::memcpy(e.colours[i], data + 16 + 3 * i, 3);
    if (data[1] == 5 && e.bitsPerPixel == 8 && e.planes == 1) {
        if (size < kTrailerBytes || data[size - kTrailerBytes] != 12) return e;
        std::memcpy(e.colours, data + size - kTrailerBytes + 1, 768);
    }
    e.accepted = true;
    return e;
}

void CheckDescription(const uint8_t* data, size_t size, int32_t described, const ImageKind& kind) {
    FUZZ_CHECK(described == (size >= kHeaderBytes && data[0] == 10 ? 1 : 0));
    if (described == 0) return;
    const int32_t width =
        static_cast<int32_t>(Le16(data + 8)) - static_cast<int32_t>(Le16(data + 4)) + 1;
    const int32_t height =
        static_cast<int32_t>(Le16(data + 10)) - static_cast<int32_t>(Le16(data + 6)) + 1;
    FUZZ_CHECK(kind.BitCount == static_cast<int16_t>(data[3] * data[65]));
    FUZZ_CHECK(kind.Width == width && kind.Height == height);
    FUZZ_CHECK(kind.XDpi == static_cast<int32_t>(Le16(data + 12)));
    FUZZ_CHECK(kind.YDpi == static_cast<int32_t>(Le16(data + 14)));
    FUZZ_CHECK(kind.RowBytes == BitmapRowBytes(width, kind.BitCount));
    FUZZ_CHECK(kind.FormatCode == 19 && kind.FormatFlag == 1);
}

// Every byte of a loaded block: header, colour table, spare bytes, and the rows as the plain
// loops decode, expand and pack them.
void CheckBlock(const uint8_t* data, size_t size, const Expectation& e, HGLOBAL block) {
    FUZZ_CHECK(static_cast<int64_t>(GlobalSize(block)) == e.blockBytes);
    auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    FUZZ_CHECK(bytes != nullptr);
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes, sizeof header);
    FUZZ_CHECK(header.biSize == 40 && header.biPlanes == 1 && header.biCompression == BI_RGB);
    FUZZ_CHECK(header.biWidth == e.width && header.biHeight == e.height);
    FUZZ_CHECK(header.biBitCount == e.bits);
    FUZZ_CHECK(header.biSizeImage == static_cast<DWORD>(e.rowBytes * e.height));
    FUZZ_CHECK(header.biXPelsPerMeter == CovertDotI2M(static_cast<int32_t>(Le16(data + 12))));
    FUZZ_CHECK(header.biYPelsPerMeter == CovertDotI2M(static_cast<int32_t>(Le16(data + 14))));
    FUZZ_CHECK(header.biClrUsed == 0 && header.biClrImportant == 0);

    const int32_t entries = e.bits == 24 ? 0 : 1 << e.bits;
    for (int32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = bytes + 40 + 4 * i;
        FUZZ_CHECK(entry[0] == e.colours[i][2] && entry[1] == e.colours[i][1] &&
                   entry[2] == e.colours[i][0] && entry[3] == 0);
    }
    const uint8_t* pixelBase = bytes + 40 + 4 * entries;
    const uint8_t* blockEnd = bytes + e.blockBytes;
    const uint8_t* rowsEnd = pixelBase + e.rowBytes * e.height;
    FUZZ_CHECK(std::all_of(rowsEnd, blockEnd, [](uint8_t b) { return b == 0; }));

    std::vector<uint8_t> padded(data, data + size);
    padded.resize(size + kSourcePadding, 0);
    PcxSource source{padded.data() + kHeaderBytes, padded.data() + size};
    RunState run{0, 0};
    const uint32_t lineBytes = e.bytesPerLine * e.planes;
    std::vector<uint8_t> line(lineBytes);
    std::vector<uint8_t> pixels(size_t{lineBytes} * 8);
    std::vector<uint8_t> row(static_cast<size_t>(e.rowBytes));
    const auto rowBytes = static_cast<size_t>(e.rowBytes);
    for (int32_t r = 0; r < e.height; ++r) {
        const uint8_t* got = pixelBase + static_cast<size_t>(e.height - 1 - r) * rowBytes;
        // Past the end of the data every code reads as a literal 0: once no other value is
        // pending, the remaining lines are all zero.
        if (source.cursor > source.end && run.value == 0) {
            FUZZ_CHECK(std::all_of(got, got + rowBytes, [](uint8_t b) { return b == 0; }));
            continue;
        }
        PlainDecodeScanLine(line.data(), lineBytes, &run, &source);
        if (e.planes == 1) {
            PlainUnpackPlaneLine(pixels.data(), line.data(), e.bytesPerLine, 1, e.bitsPerPixel);
        } else {
            PlainMergePlaneLines(pixels.data(), line.data(), e.bytesPerLine, e.planes,
                                 e.bitsPerPixel);
        }
        std::fill(row.begin(), row.end(), 0);
        PlainPackBitmapRow(row.data(), pixels.data(), static_cast<uint32_t>(e.width),
                           static_cast<uint32_t>(e.bits));
        FUZZ_CHECK(std::memcmp(got, row.data(), rowBytes) == 0);
    }
    GlobalUnlock(block);
}

// Saves the block and loads the file again: the same block, byte for byte.
void CheckRoundTrip(const MemFile& output, HGLOBAL block) {
    FUZZ_CHECK(_TQPcxFileSave(output.Ref(), block, SilentTarget(), 0, 0, 0) == 1);
    FUZZ_CHECK(GetErrorStatus() == STATUS_OK);
    HGLOBAL again = _TQPcxFileLoad(output.Ref(), SilentTarget(), 0, 0, 0);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(GlobalSize(again) == GlobalSize(block));
    const void* first = GlobalLock(block);
    const void* second = GlobalLock(again);
    FUZZ_CHECK(std::memcmp(first, second, GlobalSize(block)) == 0);
    GlobalUnlock(again);
    GlobalUnlock(block);
    GlobalFree(again);
    output.Fill(nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const MemFile input("pcx-load-input");
    static const MemFile output("pcx-load-output");
    input.Fill(data, size);
    const Held before = TakeHeld();

    ImageKind kind{};
    const int32_t described = _TQPcxFileInfo(input.Ref(), &kind);
    FUZZ_CHECK(GetErrorStatus() == (described != 0 ? STATUS_OK : STATUS_FAILED));
    CheckDescription(data, size, described, kind);

    const Expectation e = Expect(data, size);
    const Held beforeLoad = TakeHeld();
    HGLOBAL block = _TQPcxFileLoad(input.Ref(), SilentTarget(), 0, 0, 0);
    const Held afterLoad = TakeHeld();
    FUZZ_CHECK(GetErrorStatus() == (block != nullptr ? STATUS_OK : STATUS_FAILED));
    if (block == nullptr) {
        // A file the rules accept fails only for want of memory.
        FUZZ_CHECK(!e.accepted ||
                   afterLoad.memory.failedAllocations > beforeLoad.memory.failedAllocations);
    } else {
        FUZZ_CHECK(e.accepted);
        FUZZ_CHECK(afterLoad.host.progressCalls - beforeLoad.host.progressCalls == e.height);
        if (e.blockBytes <= kCheckedBlockBytes) {
            CheckBlock(data, size, e, block);
            if (e.height <= kSavedRows) CheckRoundTrip(output, block);
        }
        GlobalFree(block);
    }
    FUZZ_CHECK(NothingHeldSince(before));
    return 0;
}
