// Writes the fuzz targets' seed corpus into DIR/load, DIR/rle and DIR/bmp:
// - PCX files the module saves itself, for bitmaps of 1, 4, 8 and 24 bits at small sizes,
//   and the layouts it does not write (1 bit with 4 planes, 8 bits without the trailer) made
//   from the same lines; then crafted headers at the edges of what the loader accepts;
// - code streams for the run-length target, with the five bytes of line geometry in front;
// - BMP files of every bit count the tool reads.
// Every saved file is loaded again and must give the same block, so a broken saver cannot
// seed the fuzzers with garbage unnoticed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "module/module_interface.h"
#include "pcx/pcx_rle.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t GoOn(int32_t, int32_t, int32_t, int32_t, void*) {
    return 1;
}
ProgressRecord g_silent{GoOn, nullptr};
ProgressTarget Silent() {
    return reinterpret_cast<ProgressTarget>(&g_silent);
}
FileRef RefOf(const std::string& path) {
    return reinterpret_cast<FileRef>(path.c_str());
}

bool g_failed = false;

void Fail(const std::string& what) {
    std::fprintf(stderr, "make_corpus: %s\n", what.c_str());
    g_failed = true;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        Fail("cannot write " + path);
    }
    if (out != nullptr && std::fclose(out) != 0) Fail("cannot close " + path);
}

Bytes ReadBytes(const std::string& path) {
    Bytes bytes;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        Fail("cannot read " + path);
        return bytes;
    }
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) != 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(in);
    return bytes;
}

void PutLe16(Bytes& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(Bytes& out, size_t at, uint32_t v) {
    PutLe16(out, at, v);
    PutLe16(out, at + 2, v >> 16);
}

int32_t RowBytes(int32_t width, int32_t bits) {
    return (width * bits + 31) / 32 * 4;
}

// A pixel pattern with both runs and changes: the left part of each row is flat, the rest
// varies with the position.
uint8_t Pixel(int32_t x, int32_t y, int32_t width, uint32_t mask) {
    if (x < width / 3) return static_cast<uint8_t>((y * 5 + 1) & mask);
    return static_cast<uint8_t>(((x / 2) * 37 + y * 11 + x * x) & mask);
}

// A bitmap block laid out as callers give them: header, 2^bits colours (none at 24), rows.
HGLOBAL MakeBlock(int32_t width, int32_t height, int32_t bits) {
    const int32_t entries = bits == 24 ? 0 : 1 << bits;
    const int32_t rowBytes = RowBytes(width, bits);
    const size_t size = 40 + 4 * static_cast<size_t>(entries) + size_t(rowBytes) * height;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bits);
    header.biSizeImage = static_cast<DWORD>(rowBytes * height);
    header.biXPelsPerMeter = 2835;
    header.biYPelsPerMeter = 2835;
    std::memcpy(bytes, &header, sizeof header);
    for (int32_t i = 0; i < entries; ++i) {
        uint8_t* entry = bytes + 40 + 4 * i;
        entry[0] = static_cast<uint8_t>(i * 7);
        entry[1] = static_cast<uint8_t>(255 - i);
        entry[2] = static_cast<uint8_t>(i * 31);
    }
    uint8_t* rows = bytes + 40 + 4 * entries;
    const uint32_t mask = bits == 24 ? 0xFF : (1u << bits) - 1;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = rows + static_cast<size_t>(y) * rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t v = Pixel(x, y, width, mask);
            if (bits == 24) {
                row[3 * x] = v;
                row[3 * x + 1] = static_cast<uint8_t>(v + y);
                row[3 * x + 2] = static_cast<uint8_t>(255 - v);
            } else if (bits == 8) {
                row[x] = v;
            } else if (bits == 4) {
                row[x / 2] = static_cast<uint8_t>(row[x / 2] | (x % 2 == 0 ? v << 4 : v));
            } else {
                row[x / 8] = static_cast<uint8_t>(row[x / 8] | (v << (7 - x % 8)));
            }
        }
    }
    GlobalUnlock(block);
    return block;
}

// Whether the loaded block starts with the given block's bytes: header, colours and rows (a
// block the loader creates may carry spare bytes after them).
bool StartsWith(HGLOBAL loaded, HGLOBAL given) {
    if (GlobalSize(loaded) < GlobalSize(given)) return false;
    const bool same = std::memcmp(GlobalLock(loaded), GlobalLock(given), GlobalSize(given)) == 0;
    GlobalUnlock(loaded);
    GlobalUnlock(given);
    return same;
}

// Saves the bitmap as PCX and loads it again; returns the file's bytes.
Bytes SaveAndCheck(const std::string& path, int32_t width, int32_t height, int32_t bits) {
    HGLOBAL block = MakeBlock(width, height, bits);
    Bytes bytes;
    if (_TQPcxFileSave(RefOf(path), block, Silent(), 0, 0, 0) != 1) {
        Fail("save failed: " + path);
    } else {
        HGLOBAL loaded = _TQPcxFileLoad(RefOf(path), Silent(), 0, 0, 0);
        if (loaded == nullptr || !StartsWith(loaded, block)) {
            Fail("saved file does not load back the same bitmap: " + path);
        }
        GlobalFree(loaded);
        bytes = ReadBytes(path);
    }
    GlobalFree(block);
    return bytes;
}

// A 128-byte header with the given fields and an empty colour map.
Bytes Header(uint8_t version, uint8_t bitsPerPixel, uint8_t planes, uint32_t xmin, uint32_t ymin,
             uint32_t xmax, uint32_t ymax, uint32_t bytesPerLine) {
    Bytes h(128, 0);
    h[0] = 10;
    h[1] = version;
    h[2] = 1;
    h[3] = bitsPerPixel;
    PutLe16(h, 4, xmin);
    PutLe16(h, 6, ymin);
    PutLe16(h, 8, xmax);
    PutLe16(h, 10, ymax);
    PutLe16(h, 12, 72);
    PutLe16(h, 14, 72);
    for (int i = 0; i < 48; ++i) h[16 + i] = static_cast<uint8_t>(i * 5);
    h[65] = planes;
    PutLe16(h, 66, bytesPerLine);
    PutLe16(h, 68, 1);
    return h;
}

// Each line of raw scan-line bytes coded on its own with the module's encoder.
Bytes Encode(const Bytes& raw, uint32_t lineBytes) {
    Bytes out;
    Bytes coded(2 * size_t{lineBytes});
    for (size_t start = 0; start + lineBytes <= raw.size(); start += lineBytes) {
        const uint32_t n = EncodeScanLine(raw.data() + start, lineBytes, coded.data());
        out.insert(out.end(), coded.begin(), coded.begin() + n);
    }
    return out;
}

Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The five bytes of line geometry the run-length target reads first.
Bytes RleSeed(uint32_t length, uint32_t lines, const Bytes& codes) {
    const bool wide = length > 256;
    Bytes seed = {static_cast<uint8_t>(length - 1), static_cast<uint8_t>((length - 1) >> 8),
                  static_cast<uint8_t>((wide ? 0x80 : 0) | ((lines - 1) & 0x0F)), 0, 0};
    return Joined(seed, codes);
}

// A BMP file: 14-byte file header, 40-byte info header, entries colours, rows.
Bytes Bmp(int32_t width, int32_t height, int32_t bits, uint32_t clrUsed) {
    const uint32_t entries = bits > 8 ? 0 : clrUsed != 0 ? clrUsed : 1u << bits;
    const uint32_t rowBytes = static_cast<uint32_t>(RowBytes(width, bits));
    const uint32_t offBits = 54 + 4 * entries;
    Bytes b(offBits + rowBytes * static_cast<uint32_t>(height), 0);
    b[0] = 'B';
    b[1] = 'M';
    PutLe32(b, 2, static_cast<uint32_t>(b.size()));
    PutLe32(b, 10, offBits);
    PutLe32(b, 14, 40);
    PutLe32(b, 18, static_cast<uint32_t>(width));
    PutLe32(b, 22, static_cast<uint32_t>(height));
    PutLe16(b, 26, 1);
    PutLe16(b, 28, static_cast<uint32_t>(bits));
    PutLe32(b, 34, rowBytes * static_cast<uint32_t>(height));
    PutLe32(b, 38, 2835);
    PutLe32(b, 42, 2835);
    PutLe32(b, 46, clrUsed);
    for (uint32_t i = 0; i < 4 * entries; ++i) b[54 + i] = static_cast<uint8_t>(i * 13);
    for (size_t i = offBits; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i / 3) * 29);
    return b;
}

bool MakeDirectory(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directory(path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string load = dir + "/load/";
    const std::string rle = dir + "/rle/";
    const std::string bmp = dir + "/bmp/";
    for (const std::string& d : {dir, load, rle, bmp}) {
        if (!MakeDirectory(d)) {
            std::fprintf(stderr, "make_corpus: cannot make %s\n", d.c_str());
            return 1;
        }
    }

    // Saved by the module: every bit count at small sizes.
    const int32_t sizes[][2] = {{1, 1}, {3, 2}, {8, 3}, {9, 2}, {33, 2}, {70, 3}};
    for (int32_t bits : {1, 4, 8, 24}) {
        for (const auto& size : sizes) {
            const std::string name = "saved-" + std::to_string(bits) + "bit-" +
                                     std::to_string(size[0]) + "x" + std::to_string(size[1]);
            const Bytes file = SaveAndCheck(load + name + ".pcx", size[0], size[1], bits);
            if (file.size() <= 128) continue;
            // Its image data, as one code stream for the run-length target.
            const uint32_t bytesPerLine = file[66] | uint32_t{file[67]} << 8;
            const Bytes data(file.begin() + 128, file.end());
            WriteBytes(rle + name, RleSeed(bytesPerLine * file[65], 4, data));
            // The same bitmap as BMP.
            WriteBytes(bmp + name + ".bmp", Bmp(size[0], size[1], bits, 0));
        }
    }

    // The layouts the saver does not write, from the same kind of lines.
    {
        // 1 bit, 4 planes, 12 x 3: bytes per line 2.
        Bytes raw;
        for (int i = 0; i < 3 * 4 * 2; ++i) raw.push_back(static_cast<uint8_t>(i * 0x35 + (i / 8)));
        WriteBytes(load + "planes4-1bit-12x3.pcx",
                   Joined(Header(5, 1, 4, 0, 0, 11, 2, 2), Encode(raw, 8)));
        // 8 bits without the trailer (version 3): the header's 16 colours.
        Bytes raw8;
        for (int i = 0; i < 4 * 6; ++i) raw8.push_back(static_cast<uint8_t>(i < 8 ? 3 : i % 16));
        WriteBytes(load + "version3-8bit-6x4.pcx",
                   Joined(Header(3, 8, 1, 0, 0, 5, 3, 6), Encode(raw8, 6)));
    }

    // Crafted headers at the edges of what the loader takes.
    const Bytes small = {0xC3, 7, 1, 2, 0xC2, 0xC8, 5, 0xFF, 9};
    const struct {
        const char* name;
        Bytes bytes;
    } crafted[] = {
        {"offset-xmin100", Joined(Header(5, 8, 3, 100, 7, 103, 8, 4), small)},
        {"padding-bpl9-width2", Joined(Header(3, 8, 1, 0, 0, 1, 2, 9), small)},
        {"bpl-odd-1bit", Joined(Header(5, 1, 1, 0, 0, 8, 1, 3), small)},
        {"bpl-too-small-1bit-width9", Joined(Header(5, 1, 1, 0, 0, 8, 1, 1), small)},
        {"bpl-ffff", Joined(Header(5, 4, 1, 0, 0, 0, 3, 0xFFFF), small)},
        {"bpl-8000-4planes", Joined(Header(5, 1, 4, 0, 0, 2, 1, 0x8000), small)},
        {"header-only-24bit", Header(5, 8, 3, 0, 0, 3, 3, 4)},
        {"tall-width1", Joined(Header(3, 8, 1, 0, 0, 0, 0xFFFF, 2), small)},
        {"wide-height1-1bit", Joined(Header(5, 1, 1, 0, 0, 0xFFFF, 0, 0x2000), small)},
        {"huge-24bit", Header(5, 8, 3, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF)},
        {"xmax-below-xmin", Joined(Header(5, 8, 1, 5, 0, 4, 0, 2), small)},
        {"xmin-ffff", Joined(Header(5, 8, 1, 0xFFFF, 0, 0, 0, 2), small)},
        {"pair-2-1", Joined(Header(5, 2, 1, 0, 0, 3, 1, 2), small)},
        {"pair-8-4", Joined(Header(5, 8, 4, 0, 0, 3, 1, 4), small)},
        {"encoding-0",
         [] {
             Bytes h = Header(5, 8, 3, 0, 0, 1, 1, 2);
             h[2] = 0;
             return h;
         }()},
        {"trailer-only-version5",
         [] {
             Bytes t(769, 0);
             t[0] = 12;
             for (size_t i = 1; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i);
             return Joined(Header(5, 8, 1, 0, 0, 3, 2, 4), t);
         }()},
        {"short-version5-8bit", Joined(Header(5, 8, 1, 0, 0, 3, 2, 4), small)},
        {"truncated-header",
         [] {
             Bytes h = Header(5, 8, 1, 0, 0, 3, 2, 4);
             h.resize(70);
             return h;
         }()},
    };
    for (const auto& c : crafted) WriteBytes(load + c.name + ".pcx", c.bytes);

    // Code streams: runs across lines, count 0, runs cut by the end of the data.
    WriteBytes(rle + "cross-lines", RleSeed(2, 3, {195, 7, 5, 0xC0, 9, 0xFF, 3}));
    WriteBytes(rle + "long-line", RleSeed(65536, 2, {0xFF, 1, 0xFF, 2, 0xC1, 0xC5, 4, 0xFF}));
    WriteBytes(rle + "ends-in-count", RleSeed(16, 2, {1, 2, 3, 0xC5}));

    // BMP files the tool reads and refuses.
    WriteBytes(bmp + "16bit-3x2.bmp", Bmp(3, 2, 16, 0));
    WriteBytes(bmp + "32bit-3x2.bmp", Bmp(3, 2, 32, 0));
    WriteBytes(bmp + "8bit-5colours-7x2.bmp", Bmp(7, 2, 8, 5));
    WriteBytes(bmp + "4bit-3colours-5x3.bmp", Bmp(5, 3, 4, 3));
    WriteBytes(bmp + "1bit-1colour-17x2.bmp", Bmp(17, 2, 1, 1));

    return g_failed ? 1 : 0;
}
