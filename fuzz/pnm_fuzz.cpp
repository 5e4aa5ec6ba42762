// The image-file library's netpbm reader on arbitrary bytes. An image it accepts is a sound bitmap
// block; written again as the smallest netpbm kind that holds it and read back it gives the
// same pixels (at the written kind's depth). Nothing may be held afterwards.
#include "fuzz/image_fuzz_check.h"
#include "imagefile/pnm_file.h"

namespace {

bool Read(const uint8_t* data, size_t size, HGLOBAL* block) {
    ImageError error = ImageError::kNone;
    const bool read = ReadPnmBytes(data, size, block, &error);
    FUZZ_CHECK(read == (*block != nullptr));
    FUZZ_CHECK(read == (error == ImageError::kNone));
    FUZZ_CHECK(std::strlen(ImageErrorText(error)) != 0);
    return read;
}

// The RGB bytes alone, without the size and bit count in front.
std::vector<uint8_t> RgbOnly(HGLOBAL block) {
    std::vector<uint8_t> all = PixelsOf(block);
    return std::vector<uint8_t>(all.begin() + 3 * sizeof(int32_t), all.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Held before = TakeHeld();
    HGLOBAL block = nullptr;
    if (Read(data, size, &block)) {
        std::vector<uint8_t> bytes;
        ImageError error = ImageError::kNone;
        FUZZ_CHECK(WritePnm(VectorSink(&bytes), block, PnmKind::kSmallest, &error));
        HGLOBAL again = nullptr;
        FUZZ_CHECK(Read(bytes.data(), bytes.size(), &again));
        FUZZ_CHECK(RgbOnly(again) == RgbOnly(block));
        GlobalFree(again);
        GlobalFree(block);
    }
    FUZZ_CHECK(NothingHeldSince(before));
    return 0;
}
