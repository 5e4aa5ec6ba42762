// The scan-line copies that skip the pixel buffer and the saver's split of 24-bit rows, in
// every form the processor has, against the plain loops on arbitrary bytes.
//
// Input: two bytes of BytesPerLine (at most 4095), two bytes of width, then the plane bytes,
// zero past the input's end. The four-plane copy (1 bit x 4 planes into a 4-bit row) is
// checked at the width taken modulo 8 x BytesPerLine + 2, one beyond what the planes hold,
// and the triple copy (8 bits x 3 planes into a 24-bit row) at the width modulo BytesPerLine
// + 1; the saver's split of a 24-bit row into plane lines at the width modulo BytesPerLine + 1,
// the row taken from the same bytes. Every line and row sits in an allocation of exactly its size,
// so a read or write past one is caught.
#include <algorithm>
#include <cstring>
#include <memory>

#include "bitmap/scanline_expand.h"
#include "bitmap/scanline_quads.h"
#include "bitmap/scanline_split.h"
#include "common/checked_size.h"
#include "common/fast_forms.h"
#include "fuzz/fuzz_support.h"
#include "tests/reference/plain_codec.h"

namespace {

constexpr size_t kPrefix = 4;

std::unique_ptr<uint8_t[]> Lines(const uint8_t* data, size_t size, size_t bytes) {
    std::unique_ptr<uint8_t[]> line(new uint8_t[bytes]);
    std::memset(line.get(), 0, bytes);
    if (size != 0) std::memcpy(line.get(), data, std::min(size, bytes));
    return line;
}

// Plain merge and pack of a line of the layout into a zero-filled row of rowBytes bytes.
std::unique_ptr<uint8_t[]> PlainRow(const uint8_t* line, uint32_t bytesPerLine, uint32_t planes,
                                    uint32_t bits, uint32_t width, size_t rowBytes) {
    const uint32_t pack = planes == 3 ? 24 : 4;
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t{bytesPerLine} * 8 + 1]);
    PlainMergePlaneLines(pixels.get(), line, bytesPerLine, planes, bits);
    std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytes + 1]);
    std::memset(row.get(), 0, rowBytes + 1);
    PlainPackBitmapRow(row.get(), pixels.get(), width, pack);
    return row;
}

void CheckFourPlanes(const uint8_t* line, uint32_t bytesPerLine, uint32_t width) {
    const size_t rowBytes = static_cast<size_t>(BitmapRowBytes(static_cast<int32_t>(width), 4));
    const bool fits = width <= bytesPerLine * 8;
    const std::unique_ptr<uint8_t[]> plain =
        fits ? PlainRow(line, bytesPerLine, 4, 1, width, rowBytes) : Lines(nullptr, 0, rowBytes);
    for (int32_t form = FORM_WORDS; form <= ProcessorForm(); ++form) {
        const std::unique_ptr<uint8_t[]> row = Lines(nullptr, 0, rowBytes);
        CopyFourPlanesToRowInForm(form, row.get(), line, bytesPerLine, width);
        FUZZ_CHECK(rowBytes == 0 || std::memcmp(row.get(), plain.get(), rowBytes) == 0);
    }
}

void CheckTriples(const uint8_t* line, uint32_t bytesPerLine, uint32_t width) {
    const size_t rowBytes = static_cast<size_t>(BitmapRowBytes(static_cast<int32_t>(width), 24));
    const std::unique_ptr<uint8_t[]> plain = PlainRow(line, bytesPerLine, 3, 8, width, rowBytes);
    for (int32_t form = FORM_WORDS; form <= ProcessorForm(); ++form) {
        const std::unique_ptr<uint8_t[]> row = Lines(nullptr, 0, rowBytes);
        CopyTriplePlanesToRowInForm(form, row.get(), line, bytesPerLine, width);
        FUZZ_CHECK(rowBytes == 0 || std::memcmp(row.get(), plain.get(), rowBytes) == 0);
        const std::unique_ptr<uint8_t[]> streamed = Lines(nullptr, 0, rowBytes);
        StreamTriplePlanesToRowInForm(form, streamed.get(), line, bytesPerLine, width);
        FUZZ_CHECK(rowBytes == 0 || std::memcmp(streamed.get(), plain.get(), rowBytes) == 0);
    }
}

void CheckSplit(const uint8_t* row, uint32_t bytesPerLine, uint32_t width) {
    const size_t bytes = size_t{bytesPerLine} * 3;
    const std::unique_ptr<uint8_t[]> plain = Lines(nullptr, 0, bytes);
    PlainSplitRgbRow(plain.get(), row, width, bytesPerLine);
    for (int32_t form = FORM_WORDS; form <= ProcessorForm(); ++form) {
        const std::unique_ptr<uint8_t[]> planes = Lines(nullptr, 0, bytes);
        std::memset(planes.get(), 0xA5, bytes);
        SplitRgbRowInForm(form, planes.get(), row, width, bytesPerLine);
        FUZZ_CHECK(bytes == 0 || std::memcmp(planes.get(), plain.get(), bytes) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kPrefix) return 0;
    const uint32_t bytesPerLine = (data[0] | uint32_t{data[1]} << 8) & 0x0FFF;
    const uint32_t width = data[2] | uint32_t{data[3]} << 8;
    const uint8_t* planes = data + kPrefix;
    const size_t planeBytes = size - kPrefix;

    const std::unique_ptr<uint8_t[]> four = Lines(planes, planeBytes, size_t{bytesPerLine} * 4);
    CheckFourPlanes(four.get(), bytesPerLine, width % (bytesPerLine * 8 + 2));
    const std::unique_ptr<uint8_t[]> three = Lines(planes, planeBytes, size_t{bytesPerLine} * 3);
    CheckTriples(three.get(), bytesPerLine, width % (bytesPerLine + 1));
    const uint32_t splitWidth = width % (bytesPerLine + 1);
    const std::unique_ptr<uint8_t[]> row = Lines(planes, planeBytes, size_t{splitWidth} * 3);
    CheckSplit(row.get(), bytesPerLine, splitWidth);
    return 0;
}
