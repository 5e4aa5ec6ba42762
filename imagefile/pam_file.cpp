/*
 * Turns the bytes of a netpbm P7 image into a bitmap block and writes a block back out in that
 * form. Both readers go through ReadPamHeader, which fills a PamHeader or refuses the file;
 * ReadPamHead stops there, while ReadPamBytes goes on to measure the raster, check its samples,
 * choose a block depth and only then create the block. Samples are addressed by one running index
 * from the header's raster offset, first row on top. WritePam picks the tuple type first, since
 * the header must state it, and then sends the rows through a buffered writer whose failure shows
 * at the final flush.
 */
#include "imagefile/pam_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/image_block.h"
#include "imagefile/pnm_file.h"

namespace {

// Gives false as its result so that a refusal can set the error and leave in a single return
// statement.
bool Fail(ImageError* error, ImageError what) {
    *error = what;
    return false;
}

enum class Tuple { kBilevel, kGrey, kGreyAlpha, kRgb, kRgbAlpha };

// Once ReadPamHeader succeeds, width and height are at least 1, maxval is 1 to 65535, and depth
// agrees with tuple.
struct PamHeader {
    int64_t width = 0;
    int64_t height = 0;
    int64_t depth = 0;
    uint32_t maxval = 0;
    Tuple tuple = Tuple::kGrey;
    size_t raster = 0;  // where the samples start
};

// Newline is left out because the header has already been cut into lines at it.
bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A field's value: decimal digits, at most 10 of them; -1 otherwise.
int64_t FieldNumber(const std::string& text) {
    // Ten digits reach at most 9999999999, so the sum below cannot overflow 64 bits. A sign or an
    // inner blank makes the field invalid.
    if (text.empty() || text.size() > 10) return -1;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The header's lines, "KEYWORD value", up to ENDHDR; comments and blank lines skipped.
bool ReadPamHeader(const uint8_t* data, size_t size, PamHeader* h, ImageError* error) {
    if (size < 3 || data[0] != 'P' || data[1] != '7' || data[2] != '\n') {
        return Fail(error, ImageError::kPamBadHeader);
    }
    size_t at = 3;
    std::string tuple;
    bool seen[4] = {false, false, false, false};
    for (;;) {
        // The offset at is at most size, so the length passed here is zero at worst, and a header
        // that ends without ENDHDR finds no newline and is refused.
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + at, '\n', size - at));
        if (end == nullptr) return Fail(error, ImageError::kPnmTruncatedHeader);
        std::string line(reinterpret_cast<const char*>(data + at),
                         static_cast<size_t>(end - (data + at)));
        at = static_cast<size_t>(end - data) + 1;
        size_t from = 0;
        while (from < line.size() && IsBlank(static_cast<uint8_t>(line[from]))) ++from;
        size_t to = line.size();
        while (to > from && IsBlank(static_cast<uint8_t>(line[to - 1]))) --to;
        line = line.substr(from, to - from);
        if (line.empty() || line[0] == '#') continue;
        if (line == "ENDHDR") break;
        const size_t space = line.find_first_of(" \t");
        const std::string key = line.substr(0, space);
        // A keyword with nothing after it gets an empty value, which FieldNumber turns into -1 and
        // the check below refuses.
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (key == "TUPLTYPE") {
            tuple = value;
            continue;
        }
        const char* const keys[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
        const auto* found = std::find_if(std::begin(keys), std::end(keys),
                                         [&key](const char* k) { return key == k; });
        if (found == std::end(keys)) return Fail(error, ImageError::kPamBadHeader);
        const auto index = static_cast<size_t>(found - std::begin(keys));
        const int64_t number = FieldNumber(value);
        // Each of the four numeric fields may appear once; a repeat is refused rather than letting
        // the later value win.
        if (seen[index] || number < 0) return Fail(error, ImageError::kPamBadHeader);
        seen[index] = true;
        if (index == 0) h->width = number;
        if (index == 1) h->height = number;
        if (index == 2) h->depth = number;
        if (index == 3) {
            if (number < 1 || number > 65535) return Fail(error, ImageError::kPnmBadMaxval);
            h->maxval = static_cast<uint32_t>(number);
        }
    }
    if (!seen[0] || !seen[1] || !seen[2] || !seen[3] || h->width == 0 || h->height == 0) {
        return Fail(error, ImageError::kPamBadHeader);
    }
    const struct {
        const char* name;
        Tuple tuple;
        int64_t depth;
    } kTuples[] = {
        {"BLACKANDWHITE", Tuple::kBilevel, 1},     {"GRAYSCALE", Tuple::kGrey, 1},
        {"GRAYSCALE_ALPHA", Tuple::kGreyAlpha, 2}, {"RGB", Tuple::kRgb, 3},
        {"RGB_ALPHA", Tuple::kRgbAlpha, 4},
    };
    bool known = false;
    for (const auto& t : kTuples) {
        // Without a tuple name the depth chooses, and the bilevel entry is passed over so that
        // depth 1 means grey even at maxval 1. With a name, the name chooses and the depth is then
        // checked: RGB with DEPTH 4 matches the RGB entry but leaves known false.
        if (tuple.empty() ? t.depth == h->depth && t.tuple != Tuple::kBilevel : tuple == t.name) {
            known = t.depth == h->depth && (t.tuple != Tuple::kBilevel || h->maxval == 1);
            h->tuple = t.tuple;
            break;
        }
    }
    if (!known) return Fail(error, ImageError::kPamBadTuple);
    // The offset already stands just past the newline of ENDHDR, where the first sample lies.
    h->raster = at;
    return true;
}

// For the alpha types this is the depth without kept alpha; ReadPamBytes may still use 32 bits, or
// 8 for opaque grey with alpha.
int32_t BlockBits(Tuple tuple) {
    return tuple == Tuple::kBilevel ? 1 : tuple == Tuple::kGrey ? 8 : 24;
}

// Adding 127 rounds to the nearest value: colour 200 at alpha 128 over 0 gives (25600 + 127) / 255
// = 100. Alpha 255 returns the colour itself and alpha 0 the background.
uint8_t Over(uint32_t colour, uint32_t alpha, uint32_t background) {
    return static_cast<uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

}  // namespace

bool ReadPamHead(const uint8_t* data, size_t size, int64_t* width, int64_t* height, int32_t* bits) {
    PamHeader h;
    ImageError error = ImageError::kNone;
    if (data == nullptr || !ReadPamHeader(data, size, &h, &error)) return false;
    *width = h.width;
    *height = h.height;
    *bits = BlockBits(h.tuple);
    return true;
}

bool ReadPamBytes(const uint8_t* data, size_t size, const PngReadOptions& options, HGLOBAL* block,
                  ImageError* error) {
    *block = nullptr;
    PamHeader h;
    if (data == nullptr || !ReadPamHeader(data, size, &h, error)) return false;
    // Each side may be as large as 9999999999, and the product of two such numbers wraps 64 bits,
    // so this test has to come before the sample count is computed.
    if (!ImageBlockFits(h.width, h.height, BlockBits(h.tuple)))
        return Fail(error, ImageError::kTooLarge);
    const bool wide = h.maxval > 255;
    const uint64_t samples =
        static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) * uint64_t(h.depth);
    // The raster offset is at most size, so the subtraction cannot wrap. Bytes beyond the raster
    // are allowed and left unread.
    if (samples * (wide ? 2 : 1) > size - h.raster) {
        return Fail(error, ImageError::kPnmTruncatedRaster);
    }
    const uint8_t* raster = data + h.raster;
    // Above maxval 255 a sample takes two bytes, high byte first: 0x01 0x2C is 300.
    auto sample = [&](uint64_t i) {
        return wide ? uint32_t{raster[2 * i]} << 8 | raster[2 * i + 1] : uint32_t{raster[i]};
    };
    const bool hasAlpha = h.tuple == Tuple::kGreyAlpha || h.tuple == Tuple::kRgbAlpha;
    bool transparent = false;
    // All samples are checked before a block exists, so a refusal here has nothing to release.
    // Alpha is the last sample of a pixel: at depth 4 these are indices 3, 7, 11 and so on.
    for (uint64_t i = 0; i < samples; ++i) {
        const uint32_t v = sample(i);
        if (v > h.maxval) return Fail(error, ImageError::kPnmBadSample);
        if (hasAlpha && i % uint64_t(h.depth) == uint64_t(h.depth) - 1 && v != h.maxval) {
            transparent = true;
        }
    }
    const bool keep = transparent && options.alpha;  // a 32-bit block with alpha
    if (transparent && !keep && !options.flatten) return Fail(error, ImageError::kPngTransparent);
    // An alpha that is maxval throughout is dropped, leaving grey or RGB. Grey with real
    // transparency moves to the RGB form, because the background it is laid over may be coloured.
    const Tuple kept = transparent                    ? Tuple::kRgbAlpha
                       : h.tuple == Tuple::kGreyAlpha ? Tuple::kGrey
                       : h.tuple == Tuple::kRgbAlpha  ? Tuple::kRgb
                                                      : h.tuple;
    const int32_t bits = keep ? 32 : kept == Tuple::kRgbAlpha ? 24 : BlockBits(kept);
    ImageBlockView view{};
    const ImageError created = CreateImageBlock(h.width, h.height, bits, &view);
    if (created != ImageError::kNone) return Fail(error, created);
    // Narrow grey samples are stored unscaled as palette indices, so the palette has to be made
    // with the file's maxval; wide ones are reduced to 8 bits first.
    SetNetpbmTable(view, bits, h.maxval);
    const auto width = static_cast<uint64_t>(h.width);
    const auto depth = static_cast<uint64_t>(h.depth);
    const bool grey = h.tuple == Tuple::kGrey || h.tuple == Tuple::kGreyAlpha;
    for (int64_t y = 0; y < h.height; ++y) {
        uint8_t* row = RowFromTop(view, y);
        const uint64_t first = static_cast<uint64_t>(y) * width * depth;
        for (uint64_t x = 0; x < width; ++x) {
            const uint64_t at = first + x * depth;
            if (bits == 1) {
                // Only white pixels set a bit, so this relies on the new block starting zeroed.
                // Pixel 10 is bit 0x20 of byte 1.
                if (sample(at) != 0) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
            } else if (bits == 8) {
                row[x] =
                    wide ? PnmSampleTo8(sample(at), h.maxval) : static_cast<uint8_t>(sample(at));
            } else if (bits == 32) {
                // Red, sample 0, goes to byte 2 of the pixel and blue to byte 0; a grey pixel
                // repeats its one sample in all three.
                for (uint64_t k = 0; k < 3; ++k) {
                    row[4 * x + 2 - k] = PnmSampleTo8(sample(at + (grey ? 0 : k)), h.maxval);
                }
                row[4 * x + 3] = PnmSampleTo8(sample(at + depth - 1), h.maxval);
            } else {
                const uint32_t alpha =
                    hasAlpha ? PnmSampleTo8(sample(at + depth - 1), h.maxval) : 255;
                for (uint64_t k = 0; k < 3; ++k) {
                    const uint8_t v = PnmSampleTo8(sample(at + (grey ? 0 : k)), h.maxval);
                    row[3 * x + 2 - k] = transparent ? Over(v, alpha, options.background[k]) : v;
                }
            }
        }
    }
    *block = view.handle;
    // The handle was copied out first, and passing false leaves the block in being for the caller.
    CloseImageBlock(&view, false);
    *error = ImageError::kNone;
    return true;
}

bool WritePam(const ByteSink& sink, HGLOBAL block, ImageError* error) {
    ImageBlockView view{};
    if (!OpenImageBlock(block, &view)) return Fail(error, ImageError::kPnmBadBlock);
    const auto width = static_cast<size_t>(view.info.biWidth);
    std::vector<uint8_t> rgb(3 * width);
    const bool alpha = BlockHasAlpha(view);
    // With alpha the kind serves just to select maxval 255; the tuple name and depth come from the
    // alpha flag.
    const PnmKind kind = alpha ? PnmKind::kPpm : SmallestPnmKind(view, &rgb);
    const size_t depth = alpha ? 4 : kind == PnmKind::kPpm ? 3 : 1;
    char header[128];
    // Even with ten-digit sizes the text stays under 90 characters, so the buffer holds it whole.
    const int headerBytes =
        std::snprintf(header, sizeof header,
                      "P7\nWIDTH %zu\nHEIGHT %d\nDEPTH %zu\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                      width, int(view.info.biHeight), depth, kind == PnmKind::kPbm ? 1 : 255,
                      alpha                   ? "RGB_ALPHA"
                      : kind == PnmKind::kPbm ? "BLACKANDWHITE"
                      : kind == PnmKind::kPgm ? "GRAYSCALE"
                                              : "RGB");
    SinkWriter writer = MakeSinkWriter(sink);
    PutBytes(&writer, header, static_cast<size_t>(headerBytes));
    std::vector<uint8_t> out(width * depth);
    for (int64_t y = 0; y < view.info.biHeight; ++y) {
        if (alpha) {
            const uint8_t* row = RowFromTop(view, y);
            for (size_t x = 0; x < width; ++x) {
                out[4 * x] = row[4 * x + 2];
                out[4 * x + 1] = row[4 * x + 1];
                out[4 * x + 2] = row[4 * x];
                out[4 * x + 3] = row[4 * x + 3];
            }
            PutBytes(&writer, out.data(), out.size());
            continue;
        }
        RowToRgb(view, y, rgb.data());
        // The row is already in file order, three bytes a pixel, and needs no second copy.
        if (depth == 3) {
            PutBytes(&writer, rgb.data(), rgb.size());
            continue;
        }
        for (size_t x = 0; x < width; ++x) {
            // Every pixel takes a whole byte, even a bilevel one. The red value stands for all
            // three channels, which are equal in these kinds.
            out[x] = kind == PnmKind::kPbm ? static_cast<uint8_t>(rgb[3 * x] != 0) : rgb[3 * x];
        }
        PutBytes(&writer, out.data(), width);
    }
    CloseImageBlock(&view, false);
    if (!FlushWriter(&writer)) {
        // Set after the block is closed, so that closing cannot overwrite the sink's error.
        errno = writer.err;
        return Fail(error, ImageError::kWriteFailed);
    }
    *error = ImageError::kNone;
    return true;
}
