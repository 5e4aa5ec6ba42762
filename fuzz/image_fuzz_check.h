// What the PNG and netpbm targets check of a block their reader accepted: it is a sound
// bitmap block, it is written again in the same format and read back with the same pixels,
// and nothing is held afterwards.
#ifndef FUZZ_IMAGE_FUZZ_CHECK_H
#define FUZZ_IMAGE_FUZZ_CHECK_H

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "imagefile/image_block.h"
#include "imagefile/image_io.h"

// The pixels of a block as RGB bytes, top row first, with its size and bit count in front.
inline std::vector<uint8_t> PixelsOf(HGLOBAL block) {
    ImageBlockView view{};
    FUZZ_CHECK(OpenImageBlock(block, &view));
    const int32_t head[3] = {view.info.biWidth, view.info.biHeight, view.info.biBitCount};
    std::vector<uint8_t> out(sizeof head);
    std::memcpy(out.data(), head, sizeof head);
    std::vector<uint8_t> row(3 * static_cast<size_t>(view.info.biWidth));
    for (int64_t y = 0; y < view.info.biHeight; ++y) {
        RowToRgb(view, y, row.data());
        out.insert(out.end(), row.begin(), row.end());
    }
    CloseImageBlock(&view, false);
    return out;
}

#endif  // FUZZ_IMAGE_FUZZ_CHECK_H
