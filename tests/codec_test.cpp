// The codec library on its own: describing, decoding and encoding PCX images held in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/scanline_expand.h"
#include "pcx/pcx.h"
#include "tests/support/codec_bytes.h"
#include "tests/support/layout_files.h"
#include "tests/support/pcx_bytes.h"

namespace {

// A realloc-style function that counts live blocks and fails the call numbered failAt.
struct CountingMemory {
    // Blocks handed out and not yet freed. A test expects 0 here after a failure and 1 while only
    // a result is held.
    int64_t live = 0;
    // Requests for memory so far, first allocations and growths alike. Frees are not counted, so a
    // test can read this after releasing its result.
    int64_t calls = 0;
    // Numbered from 0, the value of calls before the request. The default of -1 matches no
    // request, so nothing fails.
    int64_t failAt = -1;
};

// Stands in for malloc, realloc and free at once. The context has to point to a CountingMemory
// that outlives every block given out through it.
void* PCX_CALL CountingRealloc(void* context, void* block, size_t size) {
    auto* memory = static_cast<CountingMemory*>(context);
    // Size 0 is a free and is handled before the failure check, so a run with a planned failure
    // can still release what it holds. Freeing null leaves the count alone.
    if (size == 0) {
        if (block != nullptr) --memory->live;
        std::free(block);
        return nullptr;
    }
    // The count goes up even for the call that fails, so exactly one request is refused. With
    // failAt 2, calls 0 and 1 succeed, the third returns null and a fourth would succeed again.
    if (memory->calls++ == memory->failAt) return nullptr;
    void* grown = std::realloc(block, size);
    // Growing a block replaces it, so live rises only when there was no block before. When realloc
    // itself returns null the old block still exists and stays counted.
    if (grown != nullptr && block == nullptr) ++memory->live;
    return grown;
}

// Builds the RGBA bytes expected of a decode by putting an opaque alpha after each triple: 10, 20,
// 30 becomes 10, 20, 30, 255. The length must be a multiple of 3, or the last step would read past
// the end.
std::vector<uint8_t> WithAlpha(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    }
    return out;
}

// A file whose data is dataBytes zeros. That is enough for the describe tests, which judge the
// header and how much follows it, not the pixels.
std::vector<uint8_t> Header(PcxHeaderFields f, size_t dataBytes = 0) {
    return MakePcxFile(f, std::vector<uint8_t>(dataBytes, 0));
}

// Two answers are kept apart here. The return value says whether the header could be read at all,
// and info.problem says what a decode would return. A readable header with an undecodable layout
// therefore gives PCX_OK and a problem.
TEST(CodecDescribe, HeaderFieldsAndWhatADecodeWouldSay) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int rules;
        int result;
        int problem;
    };
    // The arguments are bits per plane, planes, width, height and bytes per line. The expectations
    // after the loop read the same values back: 3 by 2 pixels, 24 bits, 4 bytes a line.
    PcxHeaderFields rgb = LayoutHeader(8, 3, 3, 2, 4);
    PcxHeaderFields cga = LayoutHeader(2, 1, 8, 1, 2);
    PcxHeaderFields twelve = LayoutHeader(4, 3, 8, 1, 4);
    PcxHeaderFields raw = LayoutHeader(8, 1, 4, 1, 4, 3);
    raw.encoding = 0;
    // Copied after raw has its encoding changed, so the two headers differ in the encoding byte
    // alone.
    PcxHeaderFields unknownCode = raw;
    unknownCode.encoding = 2;
    PcxHeaderFields flat = LayoutHeader(8, 1, 4, 1, 4, 3);
    // Puts the top edge below the bottom edge of a one-line image, which leaves no valid height.
    flat.ymin = 5;
    // Seventeen pixels of one bit need 3 bytes, and the header grants 2.
    PcxHeaderFields narrow = LayoutHeader(1, 1, 17, 1, 2);
    // 65535 x 65536 pixels of 3 bytes come to about 12.9 billion bytes, far over the limit of 2
    // GiB. Only the header claims this size, since the file itself has 4 data bytes.
    PcxHeaderFields huge = LayoutHeader(8, 3, 65535, 65536, 65535);
    // The cases give this header 800 zero bytes of data. That is room enough for a 769-byte
    // palette trailer, so it is the absent marker byte and not the length that makes the trailer
    // missing.
    PcxHeaderFields trailerDue = LayoutHeader(8, 1, 4, 1, 4, 5);
    PcxHeaderFields notPcx = rgb;
    notPcx.manufacturer = 0x89;
    const std::vector<uint8_t> rgbFile = Header(rgb, 8);
    const int reader = PCX_RULES_READER, module = PCX_RULES_MODULE;
    const std::vector<Case> cases = {
        {"24 bits", Header(rgb, 8), reader, PCX_OK, PCX_OK},
        {"nothing", {}, reader, PCX_EEMPTY, PCX_OK},
        {"not a PCX file", Header(notPcx), reader, PCX_ENOT_PCX, PCX_OK},
        {"cut header", std::vector<uint8_t>(rgbFile.begin(), rgbFile.begin() + 70), reader,
         PCX_ESHORT_HEADER, PCX_OK},
        {"4 bits, 3 planes", Header(twelve, 12), reader, PCX_OK, PCX_ELAYOUT},
        {"2 bits, 1 plane, by the module's rules", Header(cga, 4), module, PCX_OK, PCX_ELAYOUT},
        {"encoding 2", Header(unknownCode, 4), reader, PCX_OK, PCX_ENOT_RLE},
        {"uncompressed, by the module's rules", Header(raw, 4), module, PCX_OK, PCX_ENOT_RLE},
        {"edges crossed", Header(flat, 4), reader, PCX_OK, PCX_ESIZE},
        {"lines too short", Header(narrow, 4), reader, PCX_OK, PCX_ESHORT_LINES},
        {"over 2 GiB of pixels", Header(huge, 4), reader, PCX_OK, PCX_ETOO_LARGE},
        {"trailer missing", Header(trailerDue, 800), reader, PCX_OK, PCX_ENO_PALETTE},
        {"trailer missing, by the module's rules", Header(trailerDue, 800), module, PCX_OK,
         PCX_ENO_PALETTE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the bytes with nothing behind the last one, so a read past the end leaves the
        // block and a memory checker can catch it.
        const ExactBytes bytes(c.bytes);
        pcx_options options{};
        options.rules = c.rules;
        pcx_info info;
        EXPECT_EQ(pcx_describe(bytes.data.get(), bytes.size, &options, &info), c.result);
        // The problem is compared only for a header that could be read.
        if (c.result == PCX_OK) {
            EXPECT_EQ(info.problem, c.problem);
        }
    }

    const ExactBytes bytes(Header(rgb, 8));
    pcx_info info;
    ASSERT_EQ(pcx_describe(bytes.data.get(), bytes.size, nullptr, &info), PCX_OK);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.bit_count, 24);
    // Three pixels of 3 bytes make 9, rounded up to a multiple of 4 gives 12, and two such rows
    // make the image size of 24.
    EXPECT_EQ(info.row_bytes, 12);
    EXPECT_EQ(info.image_size, 24);
    EXPECT_EQ(info.packed_bits, 24);
    EXPECT_EQ(info.palette_entries, 0u);
    EXPECT_EQ(info.bytes_per_line, 4);
    EXPECT_EQ(info.hdpi, 72);
    EXPECT_EQ(info.colormap[1], rgb.colormap[1]);

    // The pixel limit is the caller's.
    pcx_options options{};
    // The image has 3 x 2 = 6 pixels, so a limit of 5 is exceeded and a limit of 6 is just met:
    // the limit is inclusive. Going over it is reported as a problem, while the describe itself
    // still succeeds.
    options.max_pixels = 5;
    ASSERT_EQ(pcx_describe(bytes.data.get(), bytes.size, &options, &info), PCX_OK);
    EXPECT_EQ(info.problem, PCX_EPIXEL_LIMIT);
    options.max_pixels = 6;
    ASSERT_EQ(pcx_describe(bytes.data.get(), bytes.size, &options, &info), PCX_OK);
    EXPECT_EQ(info.problem, PCX_OK);
}

// Every layout, at widths that end mid-byte, into every format, from memory with nothing
// behind the file's last byte: the pixels the format's rules give.
TEST(CodecDecode, EveryLayoutIntoEveryFormat) {
    uint32_t seed = 7;
    for (const auto& layout : kLayouts) {
        for (uint32_t width : {1u, 7u, 9u, 33u, 130u}) {
            for (uint16_t extra : {uint16_t{0}, uint16_t{3}}) {
                const LayoutFile file =
                    MakeLayoutFile(layout[0], layout[1], width, 3, seed++, extra);
                SCOPED_TRACE(testing::Message() << int(layout[0]) << "x" << int(layout[1])
                                                << " width " << width << " extra " << extra);
                const ExactBytes bytes(file.bytes);
                for (int format : {PCX_FORMAT_INDEX, PCX_FORMAT_RGB8, PCX_FORMAT_RGBA8}) {
                    // A 24-bit file has no palette, so there are no indices to ask for.
                    if (format == PCX_FORMAT_INDEX && file.bits == 24) continue;
                    pcx_options options{};
                    options.format = format;
                    pcx_image image;
                    ASSERT_EQ(pcx_decode(bytes.data.get(), bytes.size, &options, &image), PCX_OK);
                    EXPECT_EQ(image.width, width);
                    EXPECT_EQ(image.height, 3u);
                    EXPECT_EQ(image.warnings, 0u);
                    // One arm of this conditional is a temporary, so the whole expression yields a
                    // temporary vector. Binding it to a const reference keeps it alive to the end
                    // of the block.
                    const std::vector<uint8_t>& expected = format == PCX_FORMAT_INDEX ? file.indices
                                                           : format == PCX_FORMAT_RGB8
                                                               ? file.rgb
                                                               : WithAlpha(file.rgb);
                    // The images are 3 rows high, so a third of the expected bytes is one row
                    // without padding. At width 7 in RGBA that is 84 / 3 = 28.
                    EXPECT_EQ(TightRows(image, expected.size() / 3), expected);
                    if (format == PCX_FORMAT_INDEX) {
                        // The count follows the depth and not the colours used: 2 for 1 bit, 16
                        // for 4 bits, 256 for 8 bits.
                        EXPECT_EQ(image.palette_entries, 1u << file.bits);
                        EXPECT_EQ(std::memcmp(image.palette, file.palette.data(),
                                              3 * image.palette_entries),
                                  0);
                    }
                    pcx_image_free(&image);
                    // Freeing also clears the pointer, so the image does not go on naming released
                    // memory.
                    EXPECT_EQ(image.pixels, nullptr);
                }
            }
        }
    }
    uint32_t width = 0, height = 0;
    unsigned char* rgb = nullptr;
    const LayoutFile file = MakeLayoutFile(1, 4, 5, 2, 99);
    // The short form returns rows with no gaps, so the 5 x 2 image is read back as one run of 30
    // bytes. The caller owns them and hands them to pcx_free.
    ASSERT_EQ(pcx_decode_rgb(file.bytes.data(), file.bytes.size(), &width, &height, &rgb), PCX_OK);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 5 * 2 * 3), file.rgb);
    pcx_free(rgb);
}

TEST(CodecDecode, IntoTheCallersRowsAtAWiderStride) {
    const LayoutFile file = MakeLayoutFile(8, 3, 5, 4, 3);
    // A row has 15 bytes of pixels and starts 22 bytes after the one before, which leaves 7 bytes
    // of fill between rows to watch.
    const size_t stride = 5 * 3 + 7;
    std::vector<uint8_t> buffer(stride * 4, 0xEE);
    pcx_options options{};
    options.format = PCX_FORMAT_RGB8;
    pcx_image image;
    ASSERT_EQ(pcx_decode_into(file.bytes.data(), file.bytes.size(), &options, buffer.data(),
                              buffer.size(), stride, &image),
              PCX_OK);
    // The image describes the caller's buffer itself, so no second pixel block is made for the
    // result.
    EXPECT_EQ(image.pixels, buffer.data());
    EXPECT_EQ(TightRows(image, 15), file.rgb);
    EXPECT_EQ(buffer[15], 0xEE);  // the bytes between rows are the caller's
    pcx_image_free(&image);       // frees nothing of the caller's

    // Four rows need three strides of 22 and a last row of 15, 81 bytes in all. This offers 88 - 8
    // = 80, one byte short even when the gap after the last row is not counted.
    EXPECT_EQ(pcx_decode_into(file.bytes.data(), file.bytes.size(), &options, buffer.data(),
                              buffer.size() - 8, stride, &image),
              PCX_EBUFFER);
    // A stride of 14 would make each 15-byte row overlap the next.
    EXPECT_EQ(pcx_decode_into(file.bytes.data(), file.bytes.size(), &options, buffer.data(),
                              buffer.size(), 14, &image),
              PCX_EBUFFER);
    // Buffer and stride are good again, so the refusal comes from asking a 24-bit file for
    // indices.
    options.format = PCX_FORMAT_INDEX;
    EXPECT_EQ(pcx_decode_into(file.bytes.data(), file.bytes.size(), &options, buffer.data(),
                              buffer.size(), stride, &image),
              PCX_EFORMAT);
}

// Packed 24-bit rows into the caller's buffer, below and above the bitmap size from which they
// are written past the cache, at a stride that starts rows anywhere in a 64-byte line: blue,
// green, red, a zero pad byte, and the caller's bytes between rows kept.
TEST(CodecDecode, PackedTriplesIntoTheCallersRowsOfEverySize) {
    const uint32_t width = 4097;
    const size_t rowBytes = pcx_row_bytes(width, PCX_FORMAT_PACKED, 24);
    // 4097 x 3 = 12291 bytes, and one pad byte brings the row to 12292, a multiple of 4.
    ASSERT_EQ(rowBytes, size_t{width} * 3 + 1);
    // The stride is 12297, which is 9 more than a multiple of 64. As 9 and 64 share no factor, 64
    // rows in a run start at 64 different places in a cache line.
    const size_t stride = rowBytes + 5;
    // The division rounds down, so one more row makes the bitmap larger than the threshold. Three
    // rows stand for the small case.
    const auto streamedHeight = static_cast<uint32_t>(kStreamedBitmapBytes / rowBytes + 1);
    for (const uint32_t height : {uint32_t{3}, streamedHeight}) {
        SCOPED_TRACE(testing::Message() << "height " << height);
        const LayoutFile file = MakeLayoutFile(8, 3, width, height, 17);
        std::vector<uint8_t> buffer(stride * height, 0xEE);
        pcx_options options{};
        options.format = PCX_FORMAT_PACKED;
        pcx_image image;
        ASSERT_EQ(pcx_decode_into(file.bytes.data(), file.bytes.size(), &options, buffer.data(),
                                  buffer.size(), stride, &image),
                  PCX_OK);
        for (uint32_t r = 0; r < height; ++r) {
            const uint8_t* row = buffer.data() + stride * r;
            const uint8_t* rgb = file.rgb.data() + size_t{width} * 3 * r;
            for (uint32_t x = 0; x < width; ++x) {
                // The file's triples are red, green, blue and the packed row is blue, green, red,
                // so the outer two bytes are compared crosswise. ASSERT stops at the first wrong
                // pixel, which avoids a message for each one in a large image.
                ASSERT_TRUE(row[3 * x] == rgb[3 * x + 2] && row[3 * x + 1] == rgb[3 * x + 1] &&
                            row[3 * x + 2] == rgb[3 * x])
                    << "row " << r << " pixel " << x;
            }
            ASSERT_EQ(row[rowBytes - 1], 0) << "row " << r;
            if (r + 1 < height) {
                ASSERT_EQ(std::vector<uint8_t>(row + rowBytes, row + stride),
                          std::vector<uint8_t>(stride - rowBytes, 0xEE))
                    << "row " << r;
            }
        }
        pcx_image_free(&image);
    }
}

// A file cut short decodes with zeros for what is missing, says so, and reads nothing past
// its last byte.
TEST(CodecDecode, DataCutShortWarnsWithTheRowsThatCameWhole) {
    // One byte per pixel and 40 pixels a line, so 40 is also the length of a decoded index row
    // below.
    const LayoutFile whole = MakeLayoutFile(8, 1, 40, 10, 5, 0, 3);
    pcx_options options{};
    options.format = PCX_FORMAT_INDEX;
    const size_t lastByte = whole.bytes.size() - 1;
    // The cuts leave the 128-byte header alone, the header and one data byte, half of the file,
    // and all but the last byte.
    for (size_t cut : {size_t{128}, size_t{129}, whole.bytes.size() / 2, lastByte}) {
        SCOPED_TRACE(cut);
        const ExactBytes bytes(
            std::vector<uint8_t>(whole.bytes.begin(), whole.bytes.begin() + cut));
        pcx_image image;
        ASSERT_EQ(pcx_decode(bytes.data.get(), bytes.size, &options, &image), PCX_OK);
        // The masked value is compared with 1, so this also relies on the warning flag being the
        // lowest bit.
        EXPECT_EQ(image.warnings & PCX_WARN_TRUNCATED, 1u);
        // Only the last line lacks data when the file loses its last byte.
        if (cut == lastByte) {
            EXPECT_EQ(image.rows_whole, 10u);
        } else {
            EXPECT_LT(image.rows_whole, 10u);
        }
        // The rows before the last one that came from the data are the file's; a row after
        // them is all zeros.
        const std::vector<uint8_t> rows = TightRows(image, 40);
        // The last row counted may hold only part of its data, so it is not compared: with a count
        // of 10, rows 0 to 8 are. Writing r + 1 on the left also keeps a count of 0 from wrapping
        // round, as rows_whole - 1 would.
        for (uint32_t r = 0; r + 1 < image.rows_whole; ++r) {
            EXPECT_TRUE(std::equal(rows.begin() + 40 * r, rows.begin() + 40 * (r + 1),
                                   whole.indices.begin() + 40 * r));
        }
        // With fewer than 10 rows counted the data never reached the bottom row, so that one must
        // be all zeros.
        if (image.rows_whole < 10) {
            EXPECT_EQ(std::vector<uint8_t>(rows.end() - 40, rows.end()),
                      std::vector<uint8_t>(40, 0));
        }
        pcx_image_free(&image);
    }
    pcx_image image;
    const ExactBytes bytes(whole.bytes);
    // The uncut file through the same options, to show that the warning comes from the cut and not
    // from the file.
    ASSERT_EQ(pcx_decode(bytes.data.get(), bytes.size, &options, &image), PCX_OK);
    EXPECT_EQ(image.warnings, 0u);
    EXPECT_EQ(image.rows_whole, 10u);
    pcx_image_free(&image);
}

TEST(CodecDecode, CancelledOrOutOfMemoryHoldsNothing) {
    const LayoutFile file = MakeLayoutFile(1, 4, 50, 20, 11);
    CountingMemory memory;
    pcx_options options{};
    options.realloc_fn = CountingRealloc;
    options.realloc_context = &memory;
    pcx_image image;
    ASSERT_EQ(pcx_decode(file.bytes.data(), file.bytes.size(), &options, &image), PCX_OK);
    // A clean run tells how many requests a decode makes, and the loop below fails each of them in
    // turn. This works because the same file with the same options makes the same requests again.
    const int64_t blocks = memory.calls;
    // The one block left is the pixels. Any working memory was released before the decode
    // returned.
    EXPECT_EQ(memory.live, 1);
    pcx_image_free(&image);
    EXPECT_EQ(memory.live, 0);

    for (int64_t failAt = 0; failAt < blocks; ++failAt) {
        // The counters are assigned in place, so the context pointer stored in options stays
        // valid.
        memory = CountingMemory{};
        memory.failAt = failAt;
        EXPECT_EQ(pcx_decode(file.bytes.data(), file.bytes.size(), &options, &image), PCX_EMEM);
        EXPECT_EQ(memory.live, 0);
        EXPECT_EQ(image.pixels, nullptr);
    }

    memory = CountingMemory{};
    struct Stop {
        uint32_t at;
        uint32_t seen;
    } stop{4, 0};
    options.progress_context = &stop;
    // Nonzero means go on and zero means stop. Rows 0 to 3 go on and row 4 stops the decode, so
    // the function is called 5 times and no more.
    options.progress_fn = [](void* context, uint32_t row, uint32_t rows) -> int {
        auto* s = static_cast<Stop*>(context);
        // Comparing the row with the calls seen so far proves that rows are reported from 0
        // upwards, with none skipped or repeated.
        EXPECT_EQ(row, s->seen++);
        EXPECT_EQ(rows, 20u);
        return row < s->at;
    };
    EXPECT_EQ(pcx_decode(file.bytes.data(), file.bytes.size(), &options, &image), PCX_ECANCELLED);
    EXPECT_EQ(stop.seen, 5u);
    EXPECT_EQ(memory.live, 0);
}

TEST(CodecDecode, RefusedFilesAndBadArguments) {
    pcx_image image;
    pcx_options options{};
    EXPECT_EQ(pcx_decode(nullptr, 10, nullptr, &image), PCX_EINVAL);
    EXPECT_EQ(pcx_decode("x", 1, nullptr, nullptr), PCX_EINVAL);
    options.format = 9;
    const LayoutFile file = MakeLayoutFile(8, 1, 4, 1, 1);
    EXPECT_EQ(pcx_decode(file.bytes.data(), file.bytes.size(), &options, &image), PCX_EINVAL);
    options.format = PCX_FORMAT_RGB8;
    // The image has 4 x 1 pixels, one more than allowed. What pcx_describe only notes as a
    // problem, pcx_decode returns as its result.
    options.max_pixels = 3;
    EXPECT_EQ(pcx_decode(file.bytes.data(), file.bytes.size(), &options, &image), PCX_EPIXEL_LIMIT);
    EXPECT_EQ(image.pixels, nullptr);
    const std::vector<uint8_t> twelve = Header(LayoutHeader(4, 3, 8, 1, 4), 12);
    // A header that can be read but has a layout no decode accepts. The null options are taken as
    // the defaults, unlike the null data and null image above.
    EXPECT_EQ(pcx_decode(twelve.data(), twelve.size(), nullptr, &image), PCX_ELAYOUT);
}

// Every code has a text of its own.
TEST(CodecErrors, EveryCodeHasItsOwnText) {
    std::set<std::string> texts;
    // Walks the codes from 0 up to the count, success included, so a code added without a text is
    // caught here.
    for (int code = 0; code < PCX_ERROR_COUNT; ++code) {
        const std::string text = pcx_strerror(code);
        EXPECT_FALSE(text.empty()) << code;
        // Inserting a text already in the set reports false, which is how two codes sharing a text
        // show up.
        EXPECT_TRUE(texts.insert(text).second) << text;
    }
    // The count is the first number past the valid codes and -3 lies below them. Both ends get the
    // fallback text.
    EXPECT_STREQ(pcx_strerror(PCX_ERROR_COUNT), "unknown error");
    EXPECT_STREQ(pcx_strerror(-3), "unknown error");
    EXPECT_STREQ(pcx_strerror(PCX_ENOT_PCX), "not a PCX file");
    EXPECT_STREQ(pcx_version(), "1.0.0");
    EXPECT_NE(std::string(pcx_forms()).find("coder="), std::string::npos);
}

// Output gathered by a write function that can be made to fail.
struct Sink {
    std::vector<uint8_t> bytes;
    // A negative value means that no write fails.
    int64_t failAfter = -1;  // writes allowed before one fails
    int64_t writes = 0;
};

int PCX_CALL SinkWrite(void* context, const void* bytes, size_t size) {
    auto* sink = static_cast<Sink*>(context);
    // A refused write is neither counted nor stored. With failAfter 1 the first write goes through
    // and the second returns 1, which the encoder takes as failure.
    if (sink->failAfter >= 0 && sink->writes >= sink->failAfter) return 1;
    ++sink->writes;
    const auto* b = static_cast<const uint8_t*>(bytes);
    sink->bytes.insert(sink->bytes.end(), b, b + size);
    return 0;
}

// Indices and RGB rows encode into files that decode to the same pixels, in the layout their
// colours call for.
TEST(CodecEncode, IndicesAndRgbRoundTrip) {
    struct Case {
        int format;
        uint32_t entries;              // palette entries of an index image
        uint8_t bitsPerPlane, planes;  // asked for; 0 x 0 for the default
        uint8_t fileBits, filePlanes;  // what the file says
    };
    // With 0 x 0 the layout follows the palette size: 2 entries give 1 bit, 16 give 4 bits, 256
    // give 8 bits. The other index cases ask for more room than their colours need, such as 5
    // entries in 4 bits.
    const std::vector<Case> cases = {
        {PCX_FORMAT_INDEX, 2, 0, 0, 1, 1},   {PCX_FORMAT_INDEX, 16, 0, 0, 4, 1},
        {PCX_FORMAT_INDEX, 256, 0, 0, 8, 1}, {PCX_FORMAT_INDEX, 2, 8, 1, 8, 1},
        {PCX_FORMAT_INDEX, 5, 4, 1, 4, 1},   {PCX_FORMAT_RGB8, 0, 0, 0, 8, 3},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        for (uint32_t width : {1u, 6u, 13u}) {
            SCOPED_TRACE(testing::Message() << c.format << " " << c.entries << " width " << width);
            const uint32_t channels = c.format == PCX_FORMAT_RGB8 ? 3 : 1;
            const uint32_t height = 3;
            // Two spare bytes per row, so an encoder that took the rows as packed together would
            // drift from the second row on.
            const size_t stride = width * channels + 2;
            std::vector<uint8_t> pixels(stride * height);
            srand(seed++);
            for (auto& p : pixels) {
                // Indices stay below the palette size because the encoder refuses any beyond it.
                // RGB bytes may take any value.
                p = static_cast<uint8_t>(channels == 3 ? rand() : rand() % int(c.entries));
            }
            pcx_image image{};
            image.width = width;
            image.height = height;
            image.format = c.format;
            image.stride = stride;
            image.pixels = pixels.data();
            image.palette_entries = c.entries;
            // The multiplication wraps at 256, so byte 37 becomes 259 - 256 = 3. This gives a
            // palette that is neither grey nor sorted.
            for (size_t i = 0; i < sizeof image.palette; ++i) image.palette[i] = uint8_t(i * 7);
            image.hdpi = 150;
            image.vdpi = 300;
            pcx_encode_options options{};
            options.bits_per_plane = c.bitsPerPlane;
            options.planes = c.planes;
            unsigned char* bytes = nullptr;
            size_t size = 0;
            ASSERT_EQ(pcx_encode_memory(&image, &options, &bytes, &size), PCX_OK);
            pcx_info info;
            ASSERT_EQ(pcx_describe(bytes, size, nullptr, &info), PCX_OK);
            EXPECT_EQ(info.problem, PCX_OK);
            EXPECT_EQ(info.bits_per_plane, c.fileBits);
            EXPECT_EQ(info.planes, c.filePlanes);
            // Lines are padded to an even length. One pixel of one bit fills a single byte, yet
            // its line must take at least 2.
            EXPECT_EQ(info.bytes_per_line % 2, 0);
            EXPECT_EQ(info.hdpi, 150);
            EXPECT_EQ(info.vdpi, 300);

            pcx_options decode{};
            decode.format = c.format;
            pcx_image back;
            ASSERT_EQ(pcx_decode(bytes, size, &decode, &back), PCX_OK);
            for (uint32_t r = 0; r < height; ++r) {
                // Compared row by row because the two images may have different strides. The spare
                // bytes after each row are not pixels and are left out.
                EXPECT_EQ(std::memcmp(back.pixels + r * back.stride, pixels.data() + r * stride,
                                      width * channels),
                          0);
            }
            if (c.format == PCX_FORMAT_INDEX) {
                // Only the entries the image has are compared. For 5 entries that is 15 bytes, and
                // what the file holds after them is not looked at.
                EXPECT_EQ(std::memcmp(back.palette, image.palette, 3 * c.entries), 0);
            }
            pcx_image_free(&back);
            pcx_free(bytes);
        }
    }
}

TEST(CodecEncode, RefusalsFailedWritesAndCancelling) {
    std::vector<uint8_t> pixels(64, 1);
    pcx_image image{};
    image.width = 8;
    image.height = 8;
    image.format = PCX_FORMAT_INDEX;
    image.stride = 8;
    image.pixels = pixels.data();
    image.palette_entries = 2;
    Sink sink;
    pcx_encode_options options{};
    options.rules = PCX_RULES_MODULE;
    // An index image is not accepted under the module's rules.
    EXPECT_EQ(pcx_encode(&image, &options, SinkWrite, &sink), PCX_EFORMAT);
    options = pcx_encode_options{};
    options.bits_per_plane = 8;
    options.planes = 3;
    // Three planes of 8 bits hold colours and not indices, so the layout does not suit the image's
    // depth.
    EXPECT_EQ(pcx_encode(&image, &options, SinkWrite, &sink), PCX_EDEPTH);
    options.bits_per_plane = 2;
    options.planes = 1;
    EXPECT_EQ(pcx_encode(&image, &options, SinkWrite, &sink), PCX_ELAYOUT);
    options = pcx_encode_options{};
    pixels[9] = 2;  // beyond a two-colour palette
    EXPECT_EQ(pcx_encode(&image, &options, SinkWrite, &sink), PCX_EINVAL);
    pixels[9] = 1;
    // Each row has 8 one-byte pixels, so a stride of 7 is too small.
    image.stride = 7;
    EXPECT_EQ(pcx_encode(&image, &options, SinkWrite, &sink), PCX_EBUFFER);
    image.stride = 8;
    EXPECT_EQ(pcx_encode(nullptr, &options, SinkWrite, &sink), PCX_EINVAL);
    // One sink served every refusal above, so a single stray byte from any of them would show. The
    // checks, the scan for bad indices included, come before the first write.
    EXPECT_TRUE(sink.bytes.empty());

    // Fails the first write and then the second, so the error is passed on both before and after
    // some output has gone out.
    for (int64_t failAfter : {0, 1}) {
        sink = Sink{};
        sink.failAfter = failAfter;
        EXPECT_EQ(pcx_encode(&image, &options, SinkWrite, &sink), PCX_EWRITE);
    }
    CountingMemory memory;
    options.realloc_fn = CountingRealloc;
    options.realloc_context = &memory;
    // Rows 0 and 1 go on and row 2 cancels, with the counting memory in place to show that the
    // working blocks are released.
    options.progress_fn = [](void*, uint32_t row, uint32_t) -> int { return row < 2; };
    sink = Sink{};
    EXPECT_EQ(pcx_encode(&image, &options, SinkWrite, &sink), PCX_ECANCELLED);
    EXPECT_EQ(memory.live, 0);
    // The same options serve the calls below, which would otherwise be cancelled as well.
    options.progress_fn = nullptr;
    unsigned char* bytes = nullptr;
    size_t size = 0;
    memory = CountingMemory{};
    ASSERT_EQ(pcx_encode_memory(&image, &options, &bytes, &size), PCX_OK);
    EXPECT_EQ(memory.live, 1);
    // The bytes came from the counting function, so they go back through it. Size 0 is its way to
    // free.
    CountingRealloc(&memory, bytes, 0);
    const int64_t calls = memory.calls;
    for (int64_t failAt = 0; failAt < calls; ++failAt) {
        memory = CountingMemory{};
        memory.failAt = failAt;
        EXPECT_EQ(pcx_encode_memory(&image, &options, &bytes, &size), PCX_EMEM);
        // The pointer still held the block freed above, so null here shows that a failed encode
        // writes it.
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(memory.live, 0);
    }
}

// Calls on many threads at once give what one thread gives.
TEST(CodecThreads, ConcurrentDecodesAgree) {
    const LayoutFile file = MakeLayoutFile(8, 3, 301, 40, 21);
    std::vector<std::thread> threads;
    // One int per thread, so no two threads write to the same element and no lock is needed.
    std::vector<int> same(8, 0);
    for (size_t t = 0; t < same.size(); ++t) {
        // The index is captured by value because the loop moves on while the thread starts. The
        // file is shared and only read, and each call has its own options and image.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                pcx_options options{};
                options.format = PCX_FORMAT_RGB8;
                pcx_image image;
                // Leaving early keeps the thread's count below 20, and the check after the joins
                // then fails.
                if (pcx_decode(file.bytes.data(), file.bytes.size(), &options, &image) != PCX_OK) {
                    return;
                }
                same[t] += TightRows(image, 301 * 3) == file.rgb;
                pcx_image_free(&image);
            }
        });
    }
    // The counts may be read only after the joins. A thread still joinable at the end of the test
    // would end the program.
    for (auto& thread : threads) thread.join();
    for (int s : same) EXPECT_EQ(s, 20);
}

}  // namespace

namespace {

// The layout every reader opens follows the highest index the pixels use, not the palette's
// size; bits past the width are no pixels.
TEST(CodecEncode, ChosenLayoutFollowsTheIndicesUsed) {
    struct Case {
        const char* name;
        int format;
        uint32_t bits;
        uint32_t width;
        std::vector<uint8_t> row;
        uint8_t bitsPerPlane, planes;
    };
    // An index of 2 to 15 gives four planes of 1 bit, and 16 or more gives 8 bits in one plane. In
    // the odd-width case the pixels are the nibbles 1, 0 and 0; the F is a fourth nibble, past the
    // width, and must not raise the highest index.
    const std::vector<Case> cases = {
        {"indices 0 and 1", PCX_FORMAT_INDEX, 8, 3, {0, 1, 1}, 1, 1},
        {"index 15", PCX_FORMAT_INDEX, 8, 3, {0, 15, 1}, 1, 4},
        {"index 16", PCX_FORMAT_INDEX, 8, 3, {0, 16, 1}, 8, 1},
        {"nibbles 1 and 2", PCX_FORMAT_PACKED, 4, 2, {0x12, 0, 0, 0}, 1, 4},
        {"nibbles 0 and 1", PCX_FORMAT_PACKED, 4, 2, {0x01, 0, 0, 0}, 1, 1},
        {"a high nibble past an odd width", PCX_FORMAT_PACKED, 4, 3, {0x10, 0x0F, 0, 0}, 1, 1},
        {"1 bit", PCX_FORMAT_PACKED, 1, 8, {0xA5, 0, 0, 0}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rows = c.row;
        rows.insert(rows.end(), c.row.begin(), c.row.end());  // two rows alike
        pcx_image image{};
        image.width = c.width;
        image.height = 2;
        image.format = c.format;
        image.bits = c.bits;
        image.stride = c.row.size();
        image.pixels = rows.data();
        // The same full palette in each case, so a choice made by palette size would give 8 bits
        // throughout and fail.
        image.palette_entries = 256;
        for (size_t i = 0; i < sizeof image.palette; ++i) image.palette[i] = uint8_t(i);
        uint8_t bitsPerPlane = 0, planes = 0;
        ASSERT_EQ(pcx_choose_layout(&image, 0, &bitsPerPlane, &planes), PCX_OK);
        EXPECT_EQ(bitsPerPlane, c.bitsPerPlane);
        EXPECT_EQ(planes, c.planes);
    }
}

}  // namespace
