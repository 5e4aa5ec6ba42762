// The image-file library's PNG reader on arbitrary bytes, with and without --flatten. An image it
// accepts is a sound bitmap block; written as PNG and read again it gives the same pixels;
// an image refused for its transparency alone is accepted when flattened. Nothing may be
// held afterwards.
//
// Most changed bytes would only break a chunk's CRC, so each input is read twice: as it is,
// and with every chunk's CRC made right, which lets the changes reach the chunks' contents.
#include <zlib.h>

#include <vector>

#include "fuzz/image_fuzz_check.h"
#include "imagefile/png_file.h"

namespace {

bool Read(const uint8_t* data, size_t size, bool flatten, HGLOBAL* block, ImageError* error) {
    PngReadOptions options;
    options.flatten = flatten;
    options.background[1] = 0x80;
    std::string detail;
    const bool read = ReadPngBytes(data, size, options, block, error, &detail);
    FUZZ_CHECK(read == (*block != nullptr));
    FUZZ_CHECK(!ImageErrorText(*error, detail).empty());
    return read;
}

void CheckWrittenAgain(HGLOBAL block) {
    std::vector<uint8_t> bytes;
    ImageError error = ImageError::kNone;
    FUZZ_CHECK(WritePng(VectorSink(&bytes), block, PngWriteOptions{1, -1}, &error));
    HGLOBAL again = nullptr;
    ImageError againError = ImageError::kNone;
    FUZZ_CHECK(Read(bytes.data(), bytes.size(), false, &again, &againError));
    FUZZ_CHECK(PixelsOf(again) == PixelsOf(block));
    GlobalFree(again);
}

// The bytes with the CRC of every whole chunk after the signature recomputed.
std::vector<uint8_t> WithRightCrcs(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    size_t at = 8;
    while (size >= 12 && at <= size - 12) {
        const uint64_t length = uint64_t{bytes[at]} << 24 | uint64_t{bytes[at + 1]} << 16 |
                                uint64_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length > size - at - 12) break;
        const auto crc =
            static_cast<uint32_t>(crc32(0, bytes.data() + at + 4, static_cast<uInt>(length + 4)));
        uint8_t* out = bytes.data() + at + 8 + length;
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + static_cast<size_t>(length);
    }
    return bytes;
}

void CheckInput(const uint8_t* data, size_t size) {
    for (bool flatten : {false, true}) {
        HGLOBAL block = nullptr;
        ImageError error = ImageError::kNone;
        if (Read(data, size, flatten, &block, &error)) {
            CheckWrittenAgain(block);
            GlobalFree(block);
        } else if (error == ImageError::kPngTransparent) {
            FUZZ_CHECK(!flatten);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Held before = TakeHeld();
    CheckInput(data, size);
    const std::vector<uint8_t> fixed = WithRightCrcs(data, size);
    CheckInput(fixed.data(), fixed.size());
    FUZZ_CHECK(NothingHeldSince(before));
    return 0;
}
