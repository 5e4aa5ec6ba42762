// The reader's layouts and DCX through the codec library's memory interface, on buffers of
// exactly the input's size.
//
// An input whose first byte is even is a PCX file whose header the next three bytes steer
// into one of the reader's layouts, versions and encodings (so that every input exercises
// them); one whose first byte is odd is a DCX file (the magic number put in its first bytes).
//
// Oracle: a PCX file that decodes gives the same pixels in every format (the packed rows, the
// indices looked up in the palette, RGB and RGBA), and encoded again in the layout
// pcx_choose_layout gives, decodes to the same pixels. A DCX file's pages decode as their
// bytes do on their own, and the table refused is refused for every page.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "pcx/pcx.h"

namespace {

[[noreturn]] void Fail(const char* what, int line) {
    std::fprintf(stderr, "layouts_fuzz.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define CHECK(condition) ((condition) ? static_cast<void>(0) : Fail(#condition, __LINE__))

pcx_options Options(int format) {
    pcx_options options{};
    options.format = format;
    options.max_pixels = uint64_t{1} << 16;  // keeps each input quick
    return options;
}

// Red, green, blue, alpha of pixel x of row r in a decoded image of any format.
void PixelAt(const pcx_image& image, uint32_t r, uint32_t x, uint8_t rgba[4]) {
    const uint8_t* row = image.pixels + r * image.stride;
    rgba[3] = 255;
    uint32_t index = 0;
    switch (image.format) {
        case PCX_FORMAT_RGB8:
            std::memcpy(rgba, row + 3 * x, 3);
            return;
        case PCX_FORMAT_RGBA8:
            std::memcpy(rgba, row + 4 * x, 4);
            return;
        case PCX_FORMAT_INDEX:
            index = row[x];
            break;
        default:
            if (image.bits >= 24) {
                const uint8_t* p = row + x * (image.bits / 8);
                rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0];
                if (image.bits == 32) rgba[3] = p[3];
                return;
            }
            index = row[x * image.bits / 8] >> (8 - image.bits - x * image.bits % 8) &
                    ((1u << image.bits) - 1);
    }
    CHECK(index < image.palette_entries);
    std::memcpy(rgba, image.palette + 3 * index, 3);
}

bool SamePixels(const pcx_image& a, const pcx_image& b, bool alpha) {
    if (a.width != b.width || a.height != b.height) return false;
    for (uint32_t r = 0; r < a.height; ++r) {
        for (uint32_t x = 0; x < a.width; ++x) {
            uint8_t pa[4], pb[4];
            PixelAt(a, r, x, pa);
            PixelAt(b, r, x, pb);
            if (std::memcmp(pa, pb, alpha ? 4 : 3) != 0) return false;
        }
    }
    return true;
}

void CheckPcx(const uint8_t* bytes, size_t size) {
    pcx_image images[4];
    int results[4];
    for (int format = PCX_FORMAT_PACKED; format <= PCX_FORMAT_RGBA8; ++format) {
        const pcx_options options = Options(format);
        results[format] = pcx_decode(bytes, size, &options, &images[format]);
    }
    pcx_info info;
    const pcx_options describe = Options(PCX_FORMAT_PACKED);
    CHECK(pcx_describe(bytes, size, &describe, &info) != PCX_OK ||
          info.problem == results[PCX_FORMAT_PACKED]);
    if (results[PCX_FORMAT_PACKED] == PCX_OK) {
        const pcx_image& packed = images[PCX_FORMAT_PACKED];
        const bool indexed = packed.bits <= 8;
        CHECK(results[PCX_FORMAT_INDEX] == (indexed ? PCX_OK : PCX_EFORMAT));
        CHECK(results[PCX_FORMAT_RGB8] == PCX_OK && results[PCX_FORMAT_RGBA8] == PCX_OK);
        const pcx_image& rgba = images[PCX_FORMAT_RGBA8];
        CHECK(SamePixels(packed, rgba, true));
        CHECK(SamePixels(images[PCX_FORMAT_RGB8], rgba, false));
        if (indexed) CHECK(SamePixels(images[PCX_FORMAT_INDEX], rgba, true));

        // Encoded in the layout every reader opens, and decoded again.
        const pcx_image& source = indexed ? images[PCX_FORMAT_INDEX] : rgba;
        uint8_t bits = 0, planes = 0;
        CHECK(pcx_choose_layout(&source, 0, &bits, &planes) == PCX_OK);
        pcx_encode_options encode{};
        encode.bits_per_plane = bits;
        encode.planes = planes;
        unsigned char* encoded = nullptr;
        size_t encodedSize = 0;
        CHECK(pcx_encode_memory(&source, &encode, &encoded, &encodedSize) == PCX_OK);
        pcx_image again;
        const pcx_options options = Options(PCX_FORMAT_RGBA8);
        CHECK(pcx_decode(encoded, encodedSize, &options, &again) == PCX_OK);
        CHECK(again.warnings == 0);
        CHECK(SamePixels(again, rgba, true));
        pcx_image_free(&again);
        pcx_free(encoded);
    }
    for (int format = PCX_FORMAT_PACKED; format <= PCX_FORMAT_RGBA8; ++format) {
        if (results[format] == PCX_OK) pcx_image_free(&images[format]);
    }
}

void CheckDcx(const uint8_t* bytes, size_t size) {
    uint32_t pages = 0, bad = 0;
    const int table = pcx_dcx_pages(bytes, size, &pages, &bad);
    if (table != PCX_OK) {
        pcx_image image;
        CHECK(pcx_dcx_decode(bytes, size, 0, nullptr, &image) == table);
        CHECK(image.pixels == nullptr);
        return;
    }
    CHECK(pages >= 1 && pages <= PCX_DCX_MAX_PAGES);
    for (uint32_t p = 0; p < pages && p < 4; ++p) {
        size_t offset = 0, pageSize = 0;
        CHECK(pcx_dcx_page(bytes, size, p, &offset, &pageSize) == PCX_OK);
        CHECK(pageSize > 0 && offset + pageSize <= size);
        const pcx_options options = Options(PCX_FORMAT_RGBA8);
        pcx_image fromTable, alone;
        const int a = pcx_dcx_decode(bytes, size, p, &options, &fromTable);
        const int b = pcx_decode(bytes + offset, pageSize, &options, &alone);
        CHECK(a == b);
        if (a == PCX_OK) {
            CHECK(SamePixels(fromTable, alone, true));
            pcx_image_free(&fromTable);
            pcx_image_free(&alone);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    std::vector<uint8_t> file(data + 4, data + size);
    const bool dcx = (data[0] & 1) != 0;
    if (dcx) {
        const uint32_t magic = PCX_DCX_MAGIC;
        for (int i = 0; i < 4 && i < static_cast<int>(file.size()); ++i) {
            file[static_cast<size_t>(i)] = static_cast<uint8_t>(magic >> (8 * i));
        }
    } else if (file.size() >= 128) {
        static const uint8_t kLayouts[9][2] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1},
                                               {4, 1}, {8, 1}, {8, 3}, {8, 4}};
        static const uint8_t kVersions[5] = {0, 2, 3, 4, 5};
        file[0] = 10;
        file[1] = kVersions[data[2] % 5];
        file[2] = data[3] & 1;
        file[3] = kLayouts[data[1] % 9][0];
        file[65] = kLayouts[data[1] % 9][1];
    }
    // A block of exactly the file's size: any read past its end is caught.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[file.empty() ? 1 : file.size()]);
    if (!file.empty()) std::memcpy(exact.get(), file.data(), file.size());
    if (dcx) {
        CheckDcx(exact.get(), file.size());
    } else {
        CheckPcx(exact.get(), file.size());
    }
    return 0;
}
