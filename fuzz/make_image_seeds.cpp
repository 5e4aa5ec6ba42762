// Writes the PNG and netpbm targets' seed corpus into DIR/png and DIR/pnm: images of every
// depth the tool writes, made with its own writers, and PNG kinds it only reads (grey at
// every depth, 16-bit, alpha, a transparent palette entry, interlaced) made with libpng;
// netpbm files in the plain forms and at a maxval above 255.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imagefile/image_block.h"
#include "imagefile/png_file.h"
#include "imagefile/pnm_file.h"

namespace {

// A failure sets this flag and the run goes on, so the remaining seeds are still written and main
// returns 1 at the end.
bool g_failed = false;

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::fprintf(stderr, "make_image_seeds: cannot write %s\n", path.c_str());
        g_failed = true;
    }
    if (out != nullptr) std::fclose(out);
}

// Returns a new block that the caller must release with GlobalFree, or null when the block cannot
// be created.
HGLOBAL Pattern(int32_t width, int32_t height, int32_t bits) {
    ImageBlockView view{};
    if (CreateImageBlock(width, height, bits, &view) != ImageError::kNone) return nullptr;
    for (int32_t i = 0; i < view.entries; ++i) {
        // The casts keep the low byte, so values wrap: entry 40 gets 280 - 256 = 24 as its first
        // member, blue.
        view.table[i] = RGBQUAD{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0};
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = RowFromTop(view, y);
        for (size_t k = 0; k < view.rowBytes; ++k) row[k] = static_cast<uint8_t>(k * 37 + y * 11);
    }
    // Must follow the fill, which writes all rowBytes of each row and not just the bytes its
    // pixels need.
    ClearRowTails(view);
    // The handle is taken out before the view is closed; false keeps the block alive for the
    // caller.
    const HGLOBAL block = view.handle;
    CloseImageBlock(&view, false);
    return block;
}

// libpng's write callback: the io pointer is the vector handed to png_set_write_fn, and each chunk
// of output is appended to it.
void Put(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Given because a null flush function makes libpng use its default, which takes the io pointer for
// a FILE.
void NoFlush(png_structp) {}

// A PNG of 5 x 3 pixels of the kind given, its samples a simple pattern.
std::vector<uint8_t> LibpngImage(int depth, int colourType, int interlace, bool transparent) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int width = 5, height = 3;
    // Eight bytes per pixel fit the widest kind, 16-bit RGBA with 4 samples of 2 bytes; narrower
    // kinds use only the start of each row.
    std::vector<std::vector<png_byte>> rows(height, std::vector<png_byte>(width * 8));
    for (int y = 0; y < height; ++y) {
        for (size_t k = 0; k < rows[y].size(); ++k) rows[y][k] = png_byte(k * 29 + y * 5);
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    png_byte alphas[2] = {0, 128};
    png_color_16 key{};
    // Errors in the libpng calls below jump back here. The vectors of this function are all
    // created above, so the jump skips no destructor. The empty result still reaches WriteBytes,
    // which leaves an empty file, while g_failed makes the run fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        g_failed = true;
        return {};
    }
    png_set_write_fn(png, &out, Put, NoFlush);
    png_set_IHDR(png, info, width, height, depth, colourType, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 4);
        for (auto& r : rows) {
            // Keeps every index below the palette's 4 entries. The byte 0x57 becomes 3 at depth 8,
            // and 0x13 at depth 4, the indices 1 and 3. At depth 2 any byte already holds four
            // valid indices.
            for (auto& b : r) b = depth == 8 ? b % 4 : depth == 4 ? b & 0x33 : b;
        }
    }
    // For a palette, tRNS lists alphas from entry 0 on; the two entries without one stay opaque.
    // Other colour types name a single transparent colour instead. PNG allows no tRNS beside an
    // alpha channel, so kinds with alpha must leave transparent false.
    if (transparent && colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_tRNS(png, info, alphas, 2, nullptr);
    if (transparent && colourType != PNG_COLOR_TYPE_PALETTE)
        png_set_tRNS(png, info, nullptr, 0, &key);
    png_write_info(png, info);
    // Takes whole rows even for Adam7, as libpng picks out the pixels of each pass itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void Written(bool png, HGLOBAL block, PnmKind kind, const std::string& path) {
    std::vector<uint8_t> bytes;
    ImageError error = ImageError::kNone;
    const bool ok = png ? WritePng(VectorSink(&bytes), block, PngWriteOptions{}, &error)
                        : WritePnm(VectorSink(&bytes), block, kind, &error);
    if (ok) WriteBytes(path, bytes);
    // A netpbm refusal with kPnmNotGrey is expected for some blocks and just leaves no file; any
    // other error, or any PNG error, fails the run.
    if (!ok && (png || error != ImageError::kPnmNotGrey)) g_failed = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_image_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string png = dir + "/png/", pnm = dir + "/pnm/";
    for (const std::string& d : {dir, png, pnm}) mkdir(d.c_str(), 0755);
    for (int32_t bits : {1, 4, 8, 24}) {
        // At 1 bit these widths put a single pixel in the last byte used, and at 4 bits they end
        // in half a byte.
        for (int32_t width : {1, 9, 17}) {
            HGLOBAL block = Pattern(width, 3, bits);
            const std::string name = std::to_string(bits) + "bit-" + std::to_string(width);
            Written(true, block, PnmKind::kSmallest, png + name + ".png");
            Written(false, block, PnmKind::kPpm, pnm + name + ".ppm");
            Written(false, block, PnmKind::kSmallest, pnm + name + ".pnm");
            GlobalFree(block);
        }
    }
    const struct {
        const char* name;
        int depth, colourType, interlace;
        bool transparent;
    } kinds[] = {
        {"grey1", 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, false},
        {"grey2", 2, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, false},
        {"grey4-key", 4, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, true},
        {"grey16", 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7, false},
        {"grey-alpha", 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE, false},
        {"rgb16", 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, false},
        {"rgb-key", 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, true},
        {"rgba16", 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, false},
        {"palette2", 2, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, false},
        {"palette8-alpha", 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_ADAM7, true},
    };
    for (const auto& k : kinds) {
        WriteBytes(png + k.name + ".png",
                   LibpngImage(k.depth, k.colourType, k.interlace, k.transparent));
    }
    // The length 17 in wide.pgm is 13 header bytes plus two samples of 2 bytes, high byte first:
    // 0x1234 and 0xFFFF. It must change with the text.
    const std::string texts[][2] = {
        {"plain.pbm", "P1\n# comment\n5 2\n1 0 1 0 1\n01010\n"},
        {"plain.pgm", "P2 3 2 15 0 7 15 1 2 3\n"},
        {"plain.ppm", "P3 2 1 1000 1000 0 500 1 2 3\n"},
        {"wide.pgm", std::string("P5 2 1 65535\n\x12\x34\xFF\xFF", 17)},
    };
    for (const auto& t : texts)
        WriteBytes(pnm + t[0], std::vector<uint8_t>(t[1].begin(), t[1].end()));
    return g_failed ? 1 : 0;
}
