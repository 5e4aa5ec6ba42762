// Bytes in and rows out of the codec library's calls, for its tests.
#ifndef TESTS_SUPPORT_CODEC_BYTES_H
#define TESTS_SUPPORT_CODEC_BYTES_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pcx/pcx.h"

// A copy of bytes in a block of exactly their size, so that a read past the end is caught
// by the address sanitizer.
struct ExactBytes {
    explicit ExactBytes(const std::vector<uint8_t>& bytes)
        : data(new uint8_t[bytes.empty() ? 1 : bytes.size()]), size(bytes.size()) {
        if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    std::unique_ptr<uint8_t[]> data;
    size_t size;
};

// The first rowBytes bytes of every row of a decoded image, one after the other.
inline std::vector<uint8_t> TightRows(const pcx_image& image, size_t rowBytes) {
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < image.height; ++r) {
        const uint8_t* row = image.pixels + r * image.stride;
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

#endif  // TESTS_SUPPORT_CODEC_BYTES_H
