// Bitmaps made and read inside tests: a plain picture (one value per pixel, top row first)
// and the bitmap block that holds it. Independent of the module's own routines.
#ifndef TESTS_SUPPORT_BITMAP_PICTURE_H
#define TESTS_SUPPORT_BITMAP_PICTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/windows_kernel.h"

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 8;              // 1, 4, 8 or 24
    std::vector<uint32_t> pixels;  // top row first: a colour index, or 0xRRGGBB at 24 bits
    std::vector<RGBQUAD> colours;  // the colour table; none at 24 bits
};

inline RGBQUAD Rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return RGBQUAD{blue, green, red, 0};
}

inline bool operator==(const RGBQUAD& a, const RGBQUAD& b) {
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed &&
           a.rgbReserved == b.rgbReserved;
}

inline int32_t TestRowBytes(int32_t width, int32_t bits) {
    return static_cast<int32_t>((int64_t{width} * bits + 31) / 32 * 4);
}

// Random pixels and colours; pixels of an indexed picture use the first `used` entries of a
// table of 2^bits (used 0: all of them).
inline Picture RandomPicture(int32_t width, int32_t height, int32_t bits, uint32_t seed,
                             int32_t used = 0) {
    std::mt19937 rng(seed);
    Picture p;
    p.width = width;
    p.height = height;
    p.bits = bits;
    const uint32_t entries = bits == 24 ? 0 : 1u << bits;
    for (uint32_t i = 0; i < entries; ++i) {
        p.colours.push_back(Rgb(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                static_cast<uint8_t>(rng())));
    }
    const uint32_t values = bits == 24 ? 0 : (used != 0 ? static_cast<uint32_t>(used) : entries);
    p.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (uint32_t& v : p.pixels) {
        v = static_cast<uint32_t>(bits == 24 ? rng() & 0xFFFFFF : rng() % values);
    }
    return p;
}

// The colour of pixel i as 0xRRGGBB.
inline uint32_t RgbAt(const Picture& p, size_t i) {
    if (p.bits == 24) return p.pixels[i];
    const RGBQUAD& c = p.colours.at(p.pixels[i]);
    return uint32_t{c.rgbRed} << 16 | uint32_t{c.rgbGreen} << 8 | c.rgbBlue;
}

// What a bitmap block is made with besides its picture.
struct BlockShape {
    uint32_t clrUsed = 0;    // biClrUsed; the table then holds that many entries
    int64_t sizeDelta = 0;   // bytes added to (or, negative, taken from) the exact size
    uint8_t rowPadding = 0;  // value of the bytes after each row's last pixel byte
    int32_t xPelsPerMeter = 3780;
    int32_t yPelsPerMeter = 11811;
};

// A movable, unlocked block laid out as a caller gives it: 40-byte header, clrUsed entries
// (or 2^bits below 24 bits), then bottom-up rows. The caller frees it.
inline HGLOBAL MakeBitmapBlock(const Picture& p, const BlockShape& shape = {}) {
    const int32_t bits = p.bits;
    const uint32_t entries = shape.clrUsed != 0 ? shape.clrUsed : bits == 24 ? 0 : 1u << bits;
    const int32_t rowBytes = TestRowBytes(p.width, bits);
    const int64_t exact = 40 + int64_t{4} * entries + int64_t{rowBytes} * p.height;
    HGLOBAL block =
        GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(exact + shape.sizeDelta));
    if (block == nullptr) return nullptr;
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    const int64_t room = exact + shape.sizeDelta;
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = p.width;
    h.biHeight = p.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(rowBytes * p.height);
    h.biXPelsPerMeter = shape.xPelsPerMeter;
    h.biYPelsPerMeter = shape.yPelsPerMeter;
    h.biClrUsed = shape.clrUsed;
    std::vector<uint8_t> all(static_cast<size_t>(exact), 0);
    std::memcpy(all.data(), &h, sizeof h);
    for (uint32_t i = 0; i < entries && i < p.colours.size(); ++i) {
        std::memcpy(&all[40 + 4 * i], &p.colours[i], 4);
    }
    const size_t base = 40 + 4 * size_t{entries};
    for (int32_t r = 0; r < p.height; ++r) {
        uint8_t* row = &all[base + static_cast<size_t>(p.height - 1 - r) * rowBytes];
        const int64_t used = (int64_t{p.width} * (bits == 24 ? 24 : bits) + 7) / 8;
        for (int64_t b = used; b < rowBytes; ++b) row[b] = shape.rowPadding;
        for (int32_t x = 0; x < p.width; ++x) {
            const uint32_t v = p.pixels[static_cast<size_t>(r) * p.width + x];
            if (bits == 24) {
                row[3 * x] = static_cast<uint8_t>(v);
                row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
            } else if (bits == 8) {
                row[x] = static_cast<uint8_t>(v);
            } else {
                const int32_t bit = x * bits;
                row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - bits - bit % 8));
            }
        }
    }
    std::memcpy(bytes, all.data(), static_cast<size_t>(room < exact ? room : exact));
    GlobalUnlock(block);
    return block;
}

// Changes header fields of an unlocked block.
template <class Edit>
void EditBitmapHeader(HGLOBAL block, Edit edit) {
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes, sizeof h);
    edit(h);
    std::memcpy(bytes, &h, sizeof h);
    GlobalUnlock(block);
}

inline BITMAPINFOHEADER BitmapHeaderOf(HGLOBAL block) {
    BITMAPINFOHEADER h{};
    const void* bytes = GlobalLock(block);
    if (bytes != nullptr) std::memcpy(&h, bytes, sizeof h);
    GlobalUnlock(block);
    return h;
}

// Reads a block the module created (2^bits entries, biClrUsed 0) back into a picture. Fails
// when the block is smaller than its header says, or a row has a set bit beyond its pixels.
inline ::testing::AssertionResult ReadBitmapBlock(HGLOBAL block, Picture* out) {
    const int64_t size = static_cast<int64_t>(GlobalSize(block));
    if (size < 40) return ::testing::AssertionFailure() << "block of " << size << " bytes";
    const BITMAPINFOHEADER h = BitmapHeaderOf(block);
    const int32_t bits = h.biBitCount;
    if (h.biSize != 40 || h.biPlanes != 1 || h.biClrUsed != 0 || h.biCompression != BI_RGB ||
        h.biWidth <= 0 || h.biHeight <= 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) {
        return ::testing::AssertionFailure() << "unexpected header: size " << h.biSize << ", "
                                             << h.biWidth << "x" << h.biHeight << " at " << bits;
    }
    const uint32_t entries = bits == 24 ? 0 : 1u << bits;
    const int32_t rowBytes = TestRowBytes(h.biWidth, bits);
    const int64_t needed = 40 + int64_t{4} * entries + int64_t{rowBytes} * h.biHeight;
    if (size < needed || h.biSizeImage != static_cast<DWORD>(int64_t{rowBytes} * h.biHeight)) {
        return ::testing::AssertionFailure() << "block of " << size << " bytes, rows need "
                                             << needed << ", biSizeImage " << h.biSizeImage;
    }
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    Picture p;
    p.width = h.biWidth;
    p.height = h.biHeight;
    p.bits = bits;
    p.colours.resize(entries);
    if (entries != 0) std::memcpy(p.colours.data(), bytes + 40, 4 * size_t{entries});
    const uint8_t* base = bytes + 40 + 4 * size_t{entries};
    p.pixels.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int32_t r = 0; r < p.height; ++r) {
        const uint8_t* row = base + static_cast<size_t>(p.height - 1 - r) * rowBytes;
        for (int32_t x = 0; x < p.width; ++x) {
            uint32_t& v = p.pixels[static_cast<size_t>(r) * p.width + x];
            if (bits == 24) {
                v = uint32_t{row[3 * x + 2]} << 16 | uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
            } else if (bits == 8) {
                v = row[x];
            } else {
                const int32_t bit = x * bits;
                v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            }
        }
        for (int64_t bit = int64_t{p.width} * bits; bit < int64_t{rowBytes} * 8; ++bit) {
            if ((row[bit / 8] >> (7 - bit % 8) & 1) != 0 && result) {
                result = ::testing::AssertionFailure()
                         << "padding bit " << bit << " of image row " << r << " is set";
            }
        }
    }
    GlobalUnlock(block);
    *out = p;
    return result;
}

inline std::string HexValue(uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// Same size, bit count, colour table and pixels; names the first difference.
inline ::testing::AssertionResult SamePicture(const Picture& expected, const Picture& actual) {
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.bits != actual.bits) {
        return ::testing::AssertionFailure()
               << "expected " << expected.width << "x" << expected.height << " at " << expected.bits
               << ", got " << actual.width << "x" << actual.height << " at " << actual.bits;
    }
    if (expected.colours.size() != actual.colours.size()) {
        return ::testing::AssertionFailure() << "expected " << expected.colours.size()
                                             << " colours, got " << actual.colours.size();
    }
    for (size_t i = 0; i < expected.colours.size(); ++i) {
        const RGBQUAD& e = expected.colours[i];
        const RGBQUAD& a = actual.colours[i];
        if (!(e == a)) {
            return ::testing::AssertionFailure()
                   << "colour " << i << ": expected rgb(" << int{e.rgbRed} << "," << int{e.rgbGreen}
                   << "," << int{e.rgbBlue} << "," << int{e.rgbReserved} << "), got rgb("
                   << int{a.rgbRed} << "," << int{a.rgbGreen} << "," << int{a.rgbBlue} << ","
                   << int{a.rgbReserved} << ")";
        }
    }
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
        if (expected.pixels[i] != actual.pixels[i]) {
            return ::testing::AssertionFailure()
                   << "pixel (" << i % expected.width << "," << i / expected.width << "): expected "
                   << HexValue(expected.pixels[i]) << ", got " << HexValue(actual.pixels[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

#endif  // TESTS_SUPPORT_BITMAP_PICTURE_H
