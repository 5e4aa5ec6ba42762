// The codec library's memory interface on arbitrary files, held in a buffer of exactly their
// size, so that any read past the last byte is caught.
//
// Oracle: a file that decodes is decoded to indices (with its palette), to RGB or to RGBA,
// encoded again, and decoded again; the second decode gives the same pixels and colours. The RGB
// and RGBA decodes of an indexed file are its indices looked up in its palette. Every call releases
// what it took (a counting allocator says so), and a description and a decode agree on whether the
// file decodes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pcx/pcx.h"

namespace {

[[noreturn]] void Fail(const char* what, int line) {
    std::fprintf(stderr, "codec_fuzz.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define CHECK(condition) ((condition) ? static_cast<void>(0) : Fail(#condition, __LINE__))

int64_t liveBlocks = 0;

void* PCX_CALL CountingRealloc(void*, void* block, size_t size) {
    if (size == 0) {
        if (block != nullptr) --liveBlocks;
        std::free(block);
        return nullptr;
    }
    void* grown = std::realloc(block, size);
    if (grown != nullptr && block == nullptr) ++liveBlocks;
    return grown;
}

pcx_options Options(int format) {
    pcx_options options{};
    options.format = format;
    options.max_pixels = uint64_t{1} << 18;  // keeps each input quick
    options.realloc_fn = CountingRealloc;
    return options;
}

bool SameRows(const pcx_image& a, const pcx_image& b, size_t rowBytes) {
    if (a.width != b.width || a.height != b.height) return false;
    for (uint32_t r = 0; r < a.height; ++r) {
        if (std::memcmp(a.pixels + r * a.stride, b.pixels + r * b.stride, rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(exact.get(), data, size);
    const uint8_t* bytes = exact.get();

    pcx_info info;
    const pcx_options describe = Options(PCX_FORMAT_PACKED);
    const int described = pcx_describe(bytes, size, &describe, &info);
    pcx_image packed;
    const int decoded = pcx_decode(bytes, size, &describe, &packed);
    CHECK((described == PCX_OK ? info.problem : described) == decoded);
    CHECK(liveBlocks == (decoded == PCX_OK ? 1 : 0));
    if (decoded != PCX_OK) return 0;
    CHECK(packed.bits == static_cast<uint32_t>(info.packed_bits));
    pcx_image_free(&packed);

    const bool indexed = info.packed_bits <= 8;
    const uint32_t channels = indexed ? 1 : info.packed_bits == 24 ? 3 : 4;
    pcx_image first;
    const pcx_options firstOptions = Options(indexed         ? PCX_FORMAT_INDEX
                                             : channels == 3 ? PCX_FORMAT_RGB8
                                                             : PCX_FORMAT_RGBA8);
    CHECK(pcx_decode(bytes, size, &firstOptions, &first) == PCX_OK);
    const size_t rowBytes = size_t{first.width} * channels;

    if (indexed) {
        const pcx_options rgbaOptions = Options(PCX_FORMAT_RGBA8);
        pcx_image rgba;
        CHECK(pcx_decode(bytes, size, &rgbaOptions, &rgba) == PCX_OK);
        for (uint32_t r = 0; r < first.height; ++r) {
            const uint8_t* index = first.pixels + r * first.stride;
            const uint8_t* colour = rgba.pixels + r * rgba.stride;
            for (uint32_t x = 0; x < first.width; ++x, colour += 4) {
                CHECK(index[x] < first.palette_entries);
                CHECK(std::memcmp(colour, first.palette + 3 * index[x], 3) == 0);
                CHECK(colour[3] == 255);
            }
        }
        pcx_image_free(&rgba);
    }

    pcx_encode_options encodeOptions{};
    encodeOptions.realloc_fn = CountingRealloc;
    unsigned char* encoded = nullptr;
    size_t encodedSize = 0;
    CHECK(pcx_encode_memory(&first, &encodeOptions, &encoded, &encodedSize) == PCX_OK);
    pcx_image second;
    CHECK(pcx_decode(encoded, encodedSize, &firstOptions, &second) == PCX_OK);
    CHECK(second.warnings == 0);
    CHECK(SameRows(first, second, rowBytes));
    if (indexed) {
        CHECK(second.palette_entries >= first.palette_entries);
        CHECK(std::memcmp(first.palette, second.palette, 3 * first.palette_entries) == 0);
    }
    pcx_image_free(&second);
    CountingRealloc(nullptr, encoded, 0);
    pcx_image_free(&first);
    CHECK(liveBlocks == 0);
    return 0;
}
