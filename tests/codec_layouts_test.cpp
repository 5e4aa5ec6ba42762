// The reader's rules of the codec library: every layout of files in the wild, in every version
// and both encodings, decoded against a reference decoder written here from the format's rules
// and the README's table of where the colours come from; and the module's rules still
// refusing what the module refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "tests/support/codec_bytes.h"
#include "tests/support/pcx_bytes.h"

namespace {

// --- The reference: the format's rules, written out one pixel at a time. ---

// The 16 standard colours (CGA, and the EGA's default palette): bit 0 blue, bit 1 green,
// bit 2 red at two thirds, bit 3 a third more of each; colour 6 is brown, not dark yellow.
std::array<uint8_t, 3> StandardColour(uint32_t i) {
    const uint8_t extra = (i & 8) != 0 ? 0x55 : 0;
    std::array<uint8_t, 3> c = {static_cast<uint8_t>(((i >> 2) & 1) * 0xAA + extra),
                                static_cast<uint8_t>(((i >> 1) & 1) * 0xAA + extra),
                                static_cast<uint8_t>((i & 1) * 0xAA + extra)};
    if (i == 6) c[1] = 0x55;
    return c;
}

struct Decoded {
    int problem = PCX_OK;
    uint32_t width = 0, height = 0;
    bool indexed = false;
    std::vector<uint8_t> indices;  // one per pixel when indexed
    std::vector<uint8_t> rgba;     // red, green, blue, alpha per pixel
    std::array<uint8_t, 768> palette{};
    uint32_t entries = 0;
    unsigned warnings = 0;
};

uint32_t Word(const std::vector<uint8_t>& f, size_t at) {
    return f[at] | uint32_t{f[at + 1]} << 8;
}

// Decodes a whole file by the reader's rules: the header, the scan lines (run-length coded as
// one stream whose runs may cross planes and lines, or stored), the pixels of each layout and
// the colours of the README's table.
Decoded ReferenceDecode(const std::vector<uint8_t>& f) {
    Decoded d;
    if (f.size() < 128 || f[0] != 10) {
        d.problem = PCX_ENOT_PCX;
        return d;
    }
    const uint32_t version = f[1], encoding = f[2], bits = f[3], planes = f[65];
    const uint32_t bytesPerLine = Word(f, 66), paletteInfo = Word(f, 68);
    d.width = Word(f, 8) - Word(f, 4) + 1;
    d.height = Word(f, 10) - Word(f, 6) + 1;
    const uint32_t lineBytes = bytesPerLine * planes;
    // The scan lines, and where their data ended.
    std::vector<uint8_t> data(size_t{lineBytes} * d.height, 0);
    size_t at = 128;
    for (size_t filled = 0; filled < data.size() && at < f.size();) {
        if (encoding == 0) {
            data[filled++] = f[at++];
            continue;
        }
        uint32_t code = f[at++], count = 1;
        if (code >= 192) {
            count = code - 192;
            code = at < f.size() ? f[at] : 0;
            ++at;
        }
        for (uint32_t i = 0; i < count && filled < data.size(); ++i) data[filled++] = uint8_t(code);
    }
    const size_t dataEnd = at;

    const uint32_t pixelBits = bits * planes;
    d.indexed = pixelBits < 24;
    d.entries = d.indexed ? 1u << pixelBits : 0;
    const uint8_t* colormap = f.data() + 16;
    if (bits == 8 && planes == 1) {
        const size_t tail = f.size() - 769;
        if (f.size() >= 769 && f[tail] == 12 && (version == 5 || tail >= dataEnd)) {
            std::memcpy(d.palette.data(), f.data() + tail + 1, 768);
        } else if (f.size() >= dataEnd + 769 && f[dataEnd] == 12) {
            std::memcpy(d.palette.data(), f.data() + dataEnd + 1, 768);
        } else if (paletteInfo == 2) {
            for (uint32_t i = 0; i < 256; ++i)
                d.palette[3 * i] = d.palette[3 * i + 1] = d.palette[3 * i + 2] = uint8_t(i);
        } else if (version == 5) {
            d.problem = PCX_ENO_PALETTE;
            return d;
        } else {
            std::memcpy(d.palette.data(), colormap, 48);
        }
    } else if (pixelBits == 4 && (version == 0 || version == 3)) {
        for (uint32_t i = 0; i < 16; ++i) {
            const auto c = StandardColour(i);
            std::memcpy(&d.palette[3 * i], c.data(), 3);
        }
    } else if (bits == 2 && (version == 0 || version == 2 || version == 3)) {
        const uint32_t background = colormap[0] >> 4, cga = colormap[3];
        const bool burstOff = (cga & 0x80) != 0, second = (cga & 0x40) != 0;
        const uint32_t bright = (cga & 0x20) != 0 ? 8 : 0;
        const std::array<uint32_t, 4> which =
            burstOff ? std::array<uint32_t, 4>{background, 3 + bright, 4 + bright, 7 + bright}
            : second ? std::array<uint32_t, 4>{background, 3 + bright, 5 + bright, 7 + bright}
                     : std::array<uint32_t, 4>{background, 2 + bright, 4 + bright, 6 + bright};
        for (uint32_t i = 0; i < 4; ++i) {
            const auto c = StandardColour(which[i]);
            std::memcpy(&d.palette[3 * i], c.data(), 3);
        }
    } else if (d.indexed) {
        std::memcpy(d.palette.data(), colormap, 48);
        if (pixelBits == 1 && std::memcmp(colormap, colormap + 3, 3) == 0) {
            d.palette[0] = d.palette[1] = d.palette[2] = 0;
            d.palette[3] = d.palette[4] = d.palette[5] = 255;
            d.warnings |= PCX_WARN_BW_PALETTE;
        }
    }

    for (uint32_t y = 0; y < d.height; ++y) {
        const uint8_t* line = data.data() + size_t{y} * lineBytes;
        for (uint32_t x = 0; x < d.width; ++x) {
            uint32_t index = 0;
            std::array<uint8_t, 4> px = {0, 0, 0, 255};
            if (bits == 8 && planes >= 3) {
                for (uint32_t p = 0; p < planes; ++p) px[p] = line[p * bytesPerLine + x];
            } else {
                for (uint32_t p = 0; p < planes; ++p) {
                    const uint32_t bit = x * bits;
                    const uint32_t v = (line[p * bytesPerLine + bit / 8] >> (8 - bits - bit % 8)) &
                                       ((1u << bits) - 1);
                    index |= v << (p * bits);
                }
                d.indices.push_back(uint8_t(index));
                std::memcpy(px.data(), &d.palette[3 * index], 3);
            }
            d.rgba.insert(d.rgba.end(), px.begin(), px.end());
        }
    }
    return d;
}

// --- Files of every layout, made from pixels chosen here. ---

enum class Trailer { kNone, kAtEnd, kAfterDataThenMore };

struct Sample {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> values;  // per pixel: an index, or planes channel bytes
};

// A file of bits x planes, width x height, at version and encoding, whose pixels repeat
// often enough for runs to cross planes and lines, with random bits past the width.
Sample MakeSample(uint8_t bits, uint8_t planes, uint32_t width, uint32_t height, uint8_t version,
                  uint8_t encoding, Trailer trailer, uint16_t paletteInfo, uint32_t seed) {
    std::mt19937 random(seed);
    const bool channels = bits == 8 && planes >= 3;
    const uint32_t perPixel = channels ? planes : 1;
    const uint32_t limit = channels ? 256 : 1u << (bits * planes);
    Sample s;
    for (uint32_t i = 0; i < width * height * perPixel; ++i) {
        const bool repeat = i >= perPixel && random() % 3 != 0;
        s.values.push_back(repeat ? s.values[i - perPixel] : uint8_t(random() % limit));
    }
    uint16_t bytesPerLine = static_cast<uint16_t>((width * bits + 7) / 8);
    bytesPerLine = static_cast<uint16_t>(bytesPerLine + bytesPerLine % 2);
    std::vector<uint8_t> raw(size_t{bytesPerLine} * planes * height);
    for (auto& b : raw) b = static_cast<uint8_t>(random());  // padding is noise
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* line = raw.data() + size_t{y} * bytesPerLine * planes;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* v = &s.values[(size_t{y} * width + x) * perPixel];
            for (uint32_t p = 0; p < planes; ++p) {
                uint8_t* plane = line + p * bytesPerLine;
                if (channels) {
                    plane[x] = v[p];
                    continue;
                }
                const uint32_t bit = x * bits, shift = 8 - bits - bit % 8;
                const uint32_t mask = ((1u << bits) - 1) << shift;
                const uint32_t part = (v[0] >> (p * bits)) & ((1u << bits) - 1);
                plane[bit / 8] = uint8_t((plane[bit / 8] & ~mask) | part << shift);
            }
        }
    }
    std::vector<uint8_t> data;
    if (encoding == 0) {
        data = raw;
    } else {
        // One stream for the whole image: runs cross planes and lines.
        for (size_t i = 0; i < raw.size();) {
            size_t n = 1;
            while (i + n < raw.size() && raw[i + n] == raw[i] && n < 63) ++n;
            if (n > 1 || raw[i] >= 192) data.push_back(uint8_t(192 + n));
            data.push_back(raw[i]);
            i += n;
        }
    }
    PcxHeaderFields f = LayoutHeader(bits, planes, width, height, bytesPerLine, version);
    f.encoding = encoding;
    f.paletteInfo = paletteInfo;
    for (auto& c : f.colormap) c = static_cast<uint8_t>(random());
    std::array<uint8_t, 768> colours;
    for (auto& c : colours) c = static_cast<uint8_t>(random());
    s.bytes = MakePcxFile(f, data, trailer == Trailer::kNone ? nullptr : &colours);
    if (trailer == Trailer::kAfterDataThenMore) {
        for (int i = 0; i < 40; ++i) s.bytes.push_back(static_cast<uint8_t>(random() | 1));
    }
    return s;
}

// The packed rows the library's header promises for what the reference decoded: 1, 4 (the
// 4- and 8-colour layouts as nibbles), 8 bits of indices, 24 bits blue, green, red, 32 bits
// blue, green, red, alpha; rows padded to 32-bit words with zeros.
std::vector<uint8_t> PackedRows(const Decoded& d, uint32_t packedBits) {
    const size_t rowBytes = (size_t{d.width} * packedBits + 31) / 32 * 4;
    std::vector<uint8_t> out(rowBytes * d.height, 0);
    for (uint32_t y = 0; y < d.height; ++y) {
        uint8_t* row = out.data() + y * rowBytes;
        for (uint32_t x = 0; x < d.width; ++x) {
            const size_t i = size_t{y} * d.width + x;
            if (packedBits >= 24) {
                const uint8_t* px = &d.rgba[4 * i];
                uint8_t* to = row + x * (packedBits / 8);
                to[0] = px[2];
                to[1] = px[1];
                to[2] = px[0];
                if (packedBits == 32) to[3] = px[3];
            } else {
                const uint32_t bit = x * packedBits;
                row[bit / 8] = uint8_t(row[bit / 8] | d.indices[i] << (8 - packedBits - bit % 8));
            }
        }
    }
    return out;
}

std::vector<uint8_t> WithoutAlpha(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), &rgba[i], &rgba[i] + 3);
    return out;
}

struct LayoutCase {
    uint8_t bits, planes;
    uint32_t packedBits;
};
const LayoutCase kReaderLayouts[] = {{1, 1, 1}, {1, 2, 4}, {1, 3, 4},  {1, 4, 4}, {2, 1, 4},
                                     {4, 1, 4}, {8, 1, 8}, {8, 3, 24}, {8, 4, 32}};

// Decodes the file into every format and compares each with the reference.
void ExpectDecodesAsReference(const std::vector<uint8_t>& file, uint32_t packedBits) {
    const Decoded ref = ReferenceDecode(file);
    const ExactBytes bytes(file);
    for (int format : {PCX_FORMAT_PACKED, PCX_FORMAT_INDEX, PCX_FORMAT_RGB8, PCX_FORMAT_RGBA8}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        pcx_options options{};
        options.format = format;
        pcx_image image;
        const int result = pcx_decode(bytes.data.get(), bytes.size, &options, &image);
        if (ref.problem != PCX_OK) {
            EXPECT_EQ(result, ref.problem);
            continue;
        }
        if (format == PCX_FORMAT_INDEX && !ref.indexed) {
            EXPECT_EQ(result, PCX_EFORMAT);
            continue;
        }
        ASSERT_EQ(result, PCX_OK);
        EXPECT_EQ(image.width, ref.width);
        EXPECT_EQ(image.height, ref.height);
        EXPECT_EQ(image.warnings, ref.warnings);
        switch (format) {
            case PCX_FORMAT_PACKED: {
                EXPECT_EQ(image.bits, packedBits);
                const size_t rowBytes = (size_t{ref.width} * packedBits + 31) / 32 * 4;
                EXPECT_EQ(TightRows(image, rowBytes), PackedRows(ref, packedBits));
                break;
            }
            case PCX_FORMAT_INDEX:
                EXPECT_EQ(TightRows(image, ref.width), ref.indices);
                EXPECT_EQ(image.palette_entries, ref.entries);
                EXPECT_EQ(std::memcmp(image.palette, ref.palette.data(), 3 * ref.entries), 0);
                break;
            case PCX_FORMAT_RGB8:
                EXPECT_EQ(TightRows(image, size_t{ref.width} * 3), WithoutAlpha(ref.rgba));
                break;
            default:
                EXPECT_EQ(TightRows(image, size_t{ref.width} * 4), ref.rgba);
        }
        pcx_image_free(&image);
    }
}

// Every layout, version and encoding, at widths that end mid-byte, with runs across planes
// and lines and noise past the width: the library's pixels are the reference's in every
// format, and the reference's are the pixels the file was made of.
TEST(ReaderLayouts, EveryLayoutVersionAndEncodingDecodesAsTheReference) {
    uint32_t seed = 1;
    for (const LayoutCase& layout : kReaderLayouts) {
        for (uint8_t version : std::initializer_list<uint8_t>{0, 2, 3, 4, 5}) {
            for (uint8_t encoding : std::initializer_list<uint8_t>{0, 1}) {
                for (uint32_t width : {1u, 7u, 13u, 70u}) {
                    SCOPED_TRACE(testing::Message() << int(layout.bits) << "x" << int(layout.planes)
                                                    << " version " << int(version) << " encoding "
                                                    << int(encoding) << " width " << width);
                    const bool eight = layout.bits == 8 && layout.planes == 1;
                    const Sample s =
                        MakeSample(layout.bits, layout.planes, width, 4, version, encoding,
                                   eight ? Trailer::kAtEnd : Trailer::kNone, 1, seed++);
                    const Decoded ref = ReferenceDecode(s.bytes);
                    ASSERT_EQ(ref.problem, PCX_OK);
                    if (ref.indexed) {
                        EXPECT_EQ(ref.indices, s.values);
                    } else if (layout.planes == 4) {
                        EXPECT_EQ(ref.rgba, s.values);
                    } else {
                        EXPECT_EQ(WithoutAlpha(ref.rgba), s.values);
                    }
                    ExpectDecodesAsReference(s.bytes, layout.packedBits);
                }
            }
        }
    }
}

// Where the colours come from, case by case: the README's table.
TEST(ReaderLayouts, ColoursComeFromTheTableOfTheReadme) {
    struct Case {
        const char* name;
        uint8_t bits, planes, version;
        Trailer trailer;
        uint16_t paletteInfo;
        int problem;  // of the reader's rules
    };
    const Case cases[] = {
        {"8x1 v5 trailer at the end", 8, 1, 5, Trailer::kAtEnd, 1, PCX_OK},
        {"8x1 v5 trailer after the data, more after it", 8, 1, 5, Trailer::kAfterDataThenMore, 1,
         PCX_OK},
        {"8x1 v2 trailer after the data, more after it", 8, 1, 2, Trailer::kAfterDataThenMore, 1,
         PCX_OK},
        {"8x1 v3 trailer at the end", 8, 1, 3, Trailer::kAtEnd, 1, PCX_OK},
        {"8x1 v5 grey without a trailer", 8, 1, 5, Trailer::kNone, 2, PCX_OK},
        {"8x1 v5 colour without a trailer", 8, 1, 5, Trailer::kNone, 1, PCX_ENO_PALETTE},
        {"8x1 v4 without a trailer: header", 8, 1, 4, Trailer::kNone, 1, PCX_OK},
        {"1x4 v0 standard palette", 1, 4, 0, Trailer::kNone, 1, PCX_OK},
        {"4x1 v3 standard palette", 4, 1, 3, Trailer::kNone, 1, PCX_OK},
        {"4x1 v4 header", 4, 1, 4, Trailer::kNone, 1, PCX_OK},
        {"2x1 v2 CGA bytes", 2, 1, 2, Trailer::kNone, 1, PCX_OK},
        {"2x1 v5 header", 2, 1, 5, Trailer::kNone, 1, PCX_OK},
        {"1x3 v0 header", 1, 3, 0, Trailer::kNone, 1, PCX_OK},
    };
    uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 8; ++round) {
            const Sample s =
                MakeSample(c.bits, c.planes, 9, 3, c.version, 1, c.trailer, c.paletteInfo, seed++);
            EXPECT_EQ(ReferenceDecode(s.bytes).problem, c.problem);
            ExpectDecodesAsReference(s.bytes, c.bits * c.planes == 8 ? 8 : 4);
        }
    }
    // The trailer's colours, found after the data, are the file's own.
    const Sample s = MakeSample(8, 1, 9, 3, 5, 1, Trailer::kAfterDataThenMore, 1, 7);
    pcx_info info;
    ASSERT_EQ(pcx_describe(s.bytes.data(), s.bytes.size(), nullptr, &info), PCX_OK);
    EXPECT_EQ(info.problem, PCX_OK);
    EXPECT_EQ(info.has_trailer, 1);
    pcx_options module{};
    module.rules = PCX_RULES_MODULE;
    ASSERT_EQ(pcx_describe(s.bytes.data(), s.bytes.size(), &module, &info), PCX_OK);
    EXPECT_EQ(info.problem, PCX_ENO_PALETTE);
}

// A 1-bit palette of one colour shows black and white, with a warning; the module's rules
// keep the header's entries.
TEST(ReaderLayouts, OneColourBitPaletteBecomesBlackAndWhite) {
    PcxHeaderFields f = LayoutHeader(1, 1, 8, 1, 2, 5);
    f.colormap.fill(0);
    const std::vector<uint8_t> file = MakePcxFile(f, {0x0F, 0x00});
    ExpectDecodesAsReference(file, 1);
    pcx_options options{};
    options.format = PCX_FORMAT_RGB8;
    pcx_image image;
    ASSERT_EQ(pcx_decode(file.data(), file.size(), &options, &image), PCX_OK);
    EXPECT_EQ(image.warnings, PCX_WARN_BW_PALETTE);
    EXPECT_EQ(image.pixels[0], 0);
    EXPECT_EQ(image.pixels[3 * 7], 255);
    pcx_image_free(&image);
    options.rules = PCX_RULES_MODULE;
    ASSERT_EQ(pcx_decode(file.data(), file.size(), &options, &image), PCX_OK);
    EXPECT_EQ(image.warnings, 0u);
    EXPECT_EQ(image.pixels[3 * 7], 0);
    pcx_image_free(&image);
}

// What the module refuses, its rules still refuse, whatever the reader's rules read; and
// layouts nobody reads are refused by both, with the header's layout there to name.
TEST(ReaderLayouts, TheModulesRulesRefuseTheNewLayouts) {
    for (const LayoutCase& layout : kReaderLayouts) {
        for (uint8_t encoding : std::initializer_list<uint8_t>{0, 1}) {
            const Sample s =
                MakeSample(layout.bits, layout.planes, 5, 2, 5, encoding, Trailer::kAtEnd, 1, 3);
            pcx_options module{};
            module.rules = PCX_RULES_MODULE;
            pcx_info info;
            ASSERT_EQ(pcx_describe(s.bytes.data(), s.bytes.size(), &module, &info), PCX_OK);
            const int bits = layout.bits * layout.planes;
            const bool five = (layout.bits == 1 && (layout.planes == 1 || layout.planes == 4)) ||
                              (layout.bits == 8 && layout.planes == 3) ||
                              (layout.planes == 1 && bits != 2);
            EXPECT_EQ(info.problem, encoding == 0 ? PCX_ENOT_RLE
                                    : five        ? PCX_OK
                                                  : PCX_ELAYOUT)
                << bits << " " << int(encoding);
        }
    }
    for (auto [bits, planes] : {std::pair<uint8_t, uint8_t>{2, 2}, {4, 4}, {8, 2}, {16, 1}}) {
        const Sample s = MakeSample(1, 1, 5, 2, 5, 1, Trailer::kNone, 1, 4);
        std::vector<uint8_t> file = s.bytes;
        file[3] = bits;
        file[65] = planes;
        pcx_info info;
        ASSERT_EQ(pcx_describe(file.data(), file.size(), nullptr, &info), PCX_OK);
        EXPECT_EQ(info.problem, PCX_ELAYOUT);
        EXPECT_EQ(info.bits_per_plane, bits);
        EXPECT_EQ(info.planes, planes);
    }
}

// A file cut short or whose runs go past the image loads, with zeros for what is missing and
// the rows that came whole; by both rules.
TEST(ReaderLayouts, DamagedFilesLoadWithAWarning) {
    for (const LayoutCase& layout : kReaderLayouts) {
        for (uint8_t encoding : std::initializer_list<uint8_t>{0, 1}) {
            SCOPED_TRACE(testing::Message() << int(layout.bits) << "x" << int(layout.planes)
                                            << " encoding " << int(encoding));
            const Sample s =
                MakeSample(layout.bits, layout.planes, 21, 10, 4, encoding, Trailer::kNone, 1, 9);
            const std::vector<uint8_t> cut(s.bytes.begin(),
                                           s.bytes.begin() + 128 + (s.bytes.size() - 128) / 3);
            ExactBytes bytes(cut);
            pcx_options options{};
            options.format = PCX_FORMAT_RGBA8;
            pcx_image image;
            ASSERT_EQ(pcx_decode(bytes.data.get(), bytes.size, &options, &image), PCX_OK);
            EXPECT_EQ(image.warnings & PCX_WARN_TRUNCATED, PCX_WARN_TRUNCATED);
            EXPECT_GT(image.rows_whole, 0u);
            EXPECT_LT(image.rows_whole, 10u);
            // Rows before the last whole one are the file's; the reference pads with zeros
            // too.
            const Decoded ref = ReferenceDecode(cut);
            const std::vector<uint8_t> rows = TightRows(image, 21 * 4);
            const size_t whole = size_t{21} * 4 * (image.rows_whole - 1);
            EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + whole, ref.rgba.begin()));
            pcx_image_free(&image);
        }
    }
}

// --- Encoding: the layouts the reader's rules write. ---

// The scan lines' codes of a file: each line's codes end where the line does, so that no run
// crosses from one scan line into the next. Returns false at the first that does.
bool RunsStayInTheirLines(const std::vector<uint8_t>& f) {
    const size_t lineBytes = size_t{Word(f, 66)} * f[65];
    const size_t lines = Word(f, 10) + 1;
    size_t at = 128;
    for (size_t line = 0; line < lines; ++line) {
        size_t filled = 0;
        while (filled < lineBytes) {
            if (at >= f.size()) return false;
            const uint32_t code = f[at++];
            filled += code >= 192 ? code - 192 : 1;
            if (code >= 192) ++at;
        }
        if (filled != lineBytes) return false;
    }
    return true;
}

// An image to encode, its pixels chosen with runs: indices below entries, or channel bytes.
struct EncodeInput {
    pcx_image image{};
    std::vector<uint8_t> pixels;  // the rows given
    std::vector<uint8_t> values;  // per pixel: the index, or red, green, blue (and alpha)
};

EncodeInput MakeInput(int format, uint32_t packedBits, uint32_t entries, uint32_t width,
                      uint32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    EncodeInput in;
    const uint32_t channels = format == PCX_FORMAT_RGB8 || packedBits == 24    ? 3
                              : format == PCX_FORMAT_RGBA8 || packedBits == 32 ? 4
                                                                               : 1;
    for (uint32_t i = 0; i < width * height * channels; ++i) {
        const bool repeat = i >= channels && random() % 3 != 0;
        const uint32_t limit = channels == 1 ? entries : 256;
        in.values.push_back(repeat ? in.values[i - channels] : uint8_t(random() % limit));
    }
    pcx_image& image = in.image;
    image.width = width;
    image.height = height;
    image.format = format;
    image.palette_entries = channels == 1 ? entries : 0;
    for (auto& c : image.palette) c = static_cast<uint8_t>(random());
    if (format != PCX_FORMAT_PACKED) {
        image.stride = size_t{width} * channels;
        in.pixels = in.values;
    } else {
        image.bits = packedBits;
        image.stride = (size_t{width} * packedBits + 31) / 32 * 4;
        in.pixels.assign(image.stride * height, 0);
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = in.pixels.data() + y * image.stride;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* v = &in.values[(size_t{y} * width + x) * channels];
                if (packedBits >= 24) {
                    uint8_t* to = row + channels * x;
                    to[0] = v[2], to[1] = v[1], to[2] = v[0];
                    if (channels == 4) to[3] = v[3];
                } else {
                    const uint32_t bit = x * packedBits;
                    row[bit / 8] = uint8_t(row[bit / 8] | v[0] << (8 - packedBits - bit % 8));
                }
            }
        }
    }
    image.pixels = in.pixels.data();
    return in;
}

// Every layout the reader's rules write, from every input that can fill it, at odd widths:
// version 5, even BytesPerLine, runs inside their lines, the colours where the layout keeps
// them, and the pixels back through the reference decoder and the library.
TEST(ReaderEncode, EveryLayoutWrittenReadsBack) {
    struct Case {
        int format;
        uint32_t packedBits, entries;
        uint8_t bits, planes;
    };
    const Case cases[] = {
        {PCX_FORMAT_INDEX, 0, 2, 1, 1},   {PCX_FORMAT_INDEX, 0, 4, 1, 2},
        {PCX_FORMAT_INDEX, 0, 8, 1, 3},   {PCX_FORMAT_INDEX, 0, 16, 1, 4},
        {PCX_FORMAT_INDEX, 0, 16, 4, 1},  {PCX_FORMAT_INDEX, 0, 200, 8, 1},
        {PCX_FORMAT_INDEX, 0, 3, 1, 4},   {PCX_FORMAT_PACKED, 4, 16, 1, 4},
        {PCX_FORMAT_PACKED, 1, 2, 1, 1},  {PCX_FORMAT_PACKED, 8, 12, 1, 4},
        {PCX_FORMAT_PACKED, 4, 9, 8, 1},  {PCX_FORMAT_RGB8, 0, 0, 8, 3},
        {PCX_FORMAT_RGBA8, 0, 0, 8, 4},   {PCX_FORMAT_PACKED, 32, 0, 8, 4},
        {PCX_FORMAT_PACKED, 24, 0, 8, 3},
    };
    uint32_t seed = 500;
    for (const Case& c : cases) {
        for (uint32_t width : {1u, 7u, 16u, 33u}) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << " bits " << c.packedBits
                                            << " entries " << c.entries << " as " << int(c.bits)
                                            << "x" << int(c.planes) << " width " << width);
            const EncodeInput in = MakeInput(c.format, c.packedBits, c.entries, width, 3, seed++);
            pcx_encode_options options{};
            options.bits_per_plane = c.bits;
            options.planes = c.planes;
            unsigned char* bytes = nullptr;
            size_t size = 0;
            ASSERT_EQ(pcx_encode_memory(&in.image, &options, &bytes, &size), PCX_OK);
            const std::vector<uint8_t> file(bytes, bytes + size);
            pcx_free(bytes);
            EXPECT_EQ(file[1], 5);
            EXPECT_EQ(file[2], 1);
            EXPECT_EQ(file[3], c.bits);
            EXPECT_EQ(file[65], c.planes);
            const uint32_t bytesPerLine = Word(file, 66);
            EXPECT_EQ(bytesPerLine % 2, 0u);
            EXPECT_EQ(bytesPerLine, (width * c.bits + 7) / 8 + (width * c.bits + 7) / 8 % 2);
            EXPECT_TRUE(RunsStayInTheirLines(file));

            const Decoded ref = ReferenceDecode(file);
            ASSERT_EQ(ref.problem, PCX_OK);
            if (ref.indexed) {
                EXPECT_EQ(ref.indices, in.values);
                const uint32_t kept = std::min(c.entries, ref.entries);
                EXPECT_EQ(std::memcmp(ref.palette.data(), in.image.palette, 3 * kept), 0);
                // The 1- to 4-bit layouts carry no trailer.
                EXPECT_EQ(file.size() > 769 && file[file.size() - 769] == 12 && ref.entries == 256,
                          c.bits == 8);
            } else if (c.planes == 4) {
                EXPECT_EQ(ref.rgba, in.values);
            } else {
                EXPECT_EQ(WithoutAlpha(ref.rgba), in.values);
            }
            ExpectDecodesAsReference(file, c.bits * c.planes >= 24  ? c.bits * c.planes
                                           : c.bits * c.planes == 8 ? 8u
                                           : c.bits * c.planes == 1 ? 1u
                                                                    : 4u);
        }
    }
}

// The layout every common reader opens: by the colours used, not the palette's length.
TEST(ReaderEncode, ChosenLayoutsFollowTheColoursUsed) {
    struct Case {
        int format;
        uint32_t packedBits, entries, used;  // indices 0 to used - 1 appear
        unsigned flags;
        uint8_t bits, planes;
    };
    const Case cases[] = {
        {PCX_FORMAT_INDEX, 0, 256, 2, 0, 1, 1},
        {PCX_FORMAT_INDEX, 0, 256, 3, 0, 1, 4},
        {PCX_FORMAT_INDEX, 0, 256, 16, 0, 1, 4},
        {PCX_FORMAT_INDEX, 0, 16, 16, PCX_LAYOUT_PACKED, 4, 1},
        {PCX_FORMAT_INDEX, 0, 256, 17, 0, 8, 1},
        {PCX_FORMAT_PACKED, 4, 16, 5, 0, 1, 4},
        {PCX_FORMAT_PACKED, 8, 256, 1, 0, 1, 1},
        {PCX_FORMAT_RGB8, 0, 0, 0, 0, 8, 3},
        {PCX_FORMAT_RGBA8, 0, 0, 0, PCX_LAYOUT_PACKED, 8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " used " << c.used);
        EncodeInput in = MakeInput(c.format, c.packedBits, c.used == 0 ? 1 : c.used, 9, 2, 3);
        if (c.used > 1 && c.format != PCX_FORMAT_PACKED) in.pixels[0] = uint8_t(c.used - 1);
        in.image.palette_entries = c.entries;
        uint8_t bits = 0, planes = 0;
        ASSERT_EQ(pcx_choose_layout(&in.image, c.flags, &bits, &planes), PCX_OK);
        if (c.format == PCX_FORMAT_PACKED && c.used > 1) {
            // The packed rows' highest index decides, whatever the palette holds.
            EXPECT_LE(bits * planes, 4);
        } else {
            EXPECT_EQ(bits, c.bits);
            EXPECT_EQ(planes, c.planes);
        }
        pcx_encode_options options{};
        options.bits_per_plane = bits;
        options.planes = planes;
        unsigned char* bytes = nullptr;
        size_t size = 0;
        ASSERT_EQ(pcx_encode_memory(&in.image, &options, &bytes, &size), PCX_OK);
        pcx_free(bytes);
    }
}

// Asked for 4 x 1, a 4-bit packed image gives the module's bytes; an index that the layout
// asked for cannot hold is refused.
TEST(ReaderEncode, PackedFourBitsIsTheModulesFile) {
    for (uint32_t width : {1u, 5u, 32u}) {
        const EncodeInput in = MakeInput(PCX_FORMAT_PACKED, 4, 16, width, 4, width);
        pcx_encode_options module{};
        module.rules = PCX_RULES_MODULE;
        pcx_encode_options packed{};
        packed.bits_per_plane = 4;
        packed.planes = 1;
        unsigned char *a = nullptr, *b = nullptr;
        size_t aSize = 0, bSize = 0;
        ASSERT_EQ(pcx_encode_memory(&in.image, &module, &a, &aSize), PCX_OK);
        ASSERT_EQ(pcx_encode_memory(&in.image, &packed, &b, &bSize), PCX_OK);
        EXPECT_EQ(std::vector<uint8_t>(a, a + aSize), std::vector<uint8_t>(b, b + bSize));
        pcx_free(a);
        pcx_free(b);
    }
    EncodeInput in = MakeInput(PCX_FORMAT_INDEX, 0, 16, 6, 2, 9);
    in.pixels[3] = 9;
    pcx_encode_options options{};
    options.bits_per_plane = 1;
    options.planes = 3;
    unsigned char* bytes = nullptr;
    size_t size = 0;
    EXPECT_EQ(pcx_encode_memory(&in.image, &options, &bytes, &size), PCX_EDEPTH);
    options.bits_per_plane = 2;
    options.planes = 1;
    EXPECT_EQ(pcx_encode_memory(&in.image, &options, &bytes, &size), PCX_ELAYOUT);
    const EncodeInput rgba = MakeInput(PCX_FORMAT_RGBA8, 0, 0, 6, 2, 9);
    options.rules = PCX_RULES_MODULE;
    EXPECT_EQ(pcx_encode_memory(&rgba.image, &options, &bytes, &size), PCX_EFORMAT);
    options = pcx_encode_options{};
    options.bits_per_plane = 8;
    options.planes = 3;
    EXPECT_EQ(pcx_encode_memory(&rgba.image, &options, &bytes, &size), PCX_EDEPTH);
}

}  // namespace
