// The image-file library's PNG and netpbm readers and writers on bitmap blocks: what each kind of
// file becomes, the refusals of damaged or oversized files before anything is allocated, and
// nothing left held on any path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/image_block.h"
#include "imagefile/image_io.h"
#include "imagefile/pam_file.h"
#include "imagefile/png_file.h"
#include "imagefile/pnm_file.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/resource_check.h"
#if PCX_HAVE_PNG
#include <png.h>
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Checks, when it goes, that nothing was left held since it was made.
struct ResourceCheck {
    // Declare this before the blocks it is to watch, and free them before the scope ends. The
    // destructor uses EXPECT because a fatal assertion cannot be used there.
    ResourceSnapshot before = TakeResourceSnapshot();
    ~ResourceCheck() { EXPECT_TRUE(NothingHeldSince(before)); }
};

// Goes by the length of the string, so zero bytes inside it are kept. A literal with a zero byte
// must be given to std::string with its length, or it ends at that byte.
Bytes BytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Expects read (data, size, &block, &error) to refuse file with expected, make no block and
// leave nothing held; and, when beforeAllocating, to have asked for no block at all.
template <class Read>
void ExpectRefused(const std::string& file, ImageError expected, bool beforeAllocating, Read read) {
    SCOPED_TRACE(file);
    ResourceCheck resources;
    // ResourceCheck would miss a block that was allocated and freed again. The count of
    // allocations shows that too.
    const int64_t allocationsBefore = GlobalDebugGetCounters().allocations;
    HGLOBAL block = nullptr;
    ImageError error = ImageError::kNone;
    const Bytes bytes = BytesOf(file);
    EXPECT_FALSE(read(bytes.data(), bytes.size(), &block, &error));
    EXPECT_EQ(error, expected) << ImageErrorText(error);
    EXPECT_EQ(block, nullptr);
    if (beforeAllocating) {
        EXPECT_EQ(GlobalDebugGetCounters().allocations, allocationsBefore);
    }
}

// The pixels of a block as 0xRRGGBB, top row first, and its bit count.
std::vector<uint32_t> RgbPixels(HGLOBAL block, int32_t* bits = nullptr) {
    // Turns a block of any supported depth into plain RGB values, so that pictures can be compared
    // even when their depths or palettes differ. The block stays the caller's to free.
    ImageBlockView view{};
    EXPECT_TRUE(OpenImageBlock(block, &view));
    std::vector<uint32_t> out;
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(view.info.biWidth));
    for (int64_t y = 0; y < view.info.biHeight; ++y) {
        RowToRgb(view, y, rgb.data());
        for (size_t x = 0; x < rgb.size(); x += 3) {
            // The bytes 200, 100, 0 become 0xC86400.
            out.push_back(uint32_t{rgb[x]} << 16 | uint32_t{rgb[x + 1]} << 8 | rgb[x + 2]);
        }
    }
    if (bits != nullptr) *bits = view.info.biBitCount;
    CloseImageBlock(&view, false);
    return out;
}

// The bytes a writer gives to a sink.
template <class Write>
Bytes Written(Write write) {
    // For writers that are expected to succeed: a false result is reported as a test failure, and
    // the bytes collected so far are returned all the same.
    Bytes bytes;
    EXPECT_TRUE(write(VectorSink(&bytes)));
    return bytes;
}

TEST(Pnm, EachFormReadsAsItsBlock) {
    // In PBM a 1 is black, so 101010 at 3 wide is black, white, black and then the reverse. Raw
    // rows are padded to whole bytes: 9 pixels take two, and 0x80 0x80 sets the first and the
    // ninth. Other samples are scaled to 255 and rounded: 500 of 1000 is 127.5 and gives 0x80.
    // Above a maxval of 255 a raw sample has two bytes, the high one first.
    const struct {
        const char* name;
        std::string file;
        int32_t bits;
        std::vector<uint32_t> pixels;
    } cases[] = {
        {"plain PBM, digits run together",
         "P1\n# c\n3 2\n101010",
         1,
         {0, 0xFFFFFF, 0, 0xFFFFFF, 0, 0xFFFFFF}},
        {"raw PBM, 9 wide",
         std::string("P4 9 1\n") + char(0x80) + char(0x80),
         1,
         {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0}},
        {"plain PGM, maxval 4", "P2 2 1 4 0 4", 8, {0, 0xFFFFFF}},
        {"raw PGM, maxval 255",
         std::string("P5 2 1 255\n") + char(7) + char(200),
         8,
         {0x070707, 0xC8C8C8}},
        {"raw PGM, maxval 65535",
         std::string("P5 1 1 65535\n") + char(0x80) + char(0x00),
         8,
         {0x808080}},
        {"plain PPM, maxval 1000", "P3 1 1 1000 1000 0 500", 24, {0xFF0080}},
        // As netpbm's own readers take them: leading zeros, and a comment right after the
        // last number of a raw header, ended by its line.
        {"plain PGM, samples with leading zeros", "P2 2 1 000010 000010 0000", 8, {0xFFFFFF, 0}},
        {"raw PGM, a comment after maxval",
         std::string("P5 2 1 255#c\n") + char(7) + char(200),
         8,
         {0x070707, 0xC8C8C8}},
        {"raw PPM",
         std::string("P6\n2 1\n255\n") + "\x01\x02\x03\xFA\xFB\xFC",
         24,
         {0x010203, 0xFAFBFC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResourceCheck resources;
        HGLOBAL block = nullptr;
        ImageError error = ImageError::kNone;
        const Bytes file = BytesOf(c.file);
        // Fatal, because the checks that follow need a block to open.
        ASSERT_TRUE(ReadPnmBytes(file.data(), file.size(), &block, &error))
            << ImageErrorText(error);
        int32_t bits = 0;
        EXPECT_EQ(RgbPixels(block, &bits), c.pixels);
        // The depth follows the form and not the content: PBM gives 1 bit, PGM 8 and PPM 24, even
        // when the pixels are only black and white.
        EXPECT_EQ(bits, c.bits);
        GlobalFree(block);
    }
}

TEST(Pnm, DamagedFilesAreRefusedBeforeAllocating) {
    // The header must be ended by white space: "P6 1 1 255" stops too early, while an x in that
    // place makes it bad. The image of 60000 x 60000 needs 10.8 billion bytes and is refused for
    // its size. The one of 40000 x 40000 needs 1.6 billion, which passes that limit, and fails
    // because one byte of raster is there.
    const struct {
        std::string file;
        ImageError error;
    } cases[] = {
        {"P7 1 1", ImageError::kPnmNotPnm},
        {"P6", ImageError::kPnmTruncatedHeader},
        {"P6 2 x", ImageError::kPnmBadHeader},
        {"P6 0 1 255\n", ImageError::kPnmBadHeader},
        {"P6 1 1 0\n", ImageError::kPnmBadMaxval},
        {"P6 1 1 65536\n", ImageError::kPnmBadMaxval},
        {"P6 1 1 255", ImageError::kPnmTruncatedHeader},
        {"P6 1 1 255x", ImageError::kPnmBadHeader},
        {"P6 2 1 255\n\x01\x02\x03", ImageError::kPnmTruncatedRaster},
        {"P5 1 1 10\n\x0B", ImageError::kPnmBadSample},
        {"P2 2 1 10 3", ImageError::kPnmTruncatedRaster},
        {"P2 1 1 10 11", ImageError::kPnmBadSample},
        {"P1 2 1 1 2", ImageError::kPnmBadSample},
        // A huge image in a few bytes: refused by its size, with no block asked for.
        {"P6 60000 60000 255\n\x01", ImageError::kTooLarge},
        {"P5 40000 40000 255\n\x01", ImageError::kPnmTruncatedRaster},
        {"P6 99999999999 1 255\n", ImageError::kPnmBadHeader},
    };
    // The plain PGM "P2 2 1 10 3" lacks its second sample, which shows only when the numbers run
    // out, so its second character, '2', exempts it from the allocation check.
    for (const auto& c : cases) {
        // Plain samples are counted as they are read; the rest is known from the header.
        ExpectRefused(c.file, c.error, c.error != ImageError::kPnmBadSample && c.file[1] != '2',
                      ReadPnmBytes);
    }
}

// What the first bytes say: a text file that starts with an empty line is no PCX file, and a
// PAM file goes to the PAM reader.
TEST(ImageIo, TheFirstBytesTellTheFormatOrWhyNot) {
    // A PCX file starts with the byte 0x0A, which is also a line feed, so that byte alone must not
    // decide. In the third row the bytes after it fit a PCX header; in the first two they are
    // text.
    const struct {
        std::string bytes;
        ImageFormat format;
        ImageError error;  // of DecodeImage
    } cases[] = {
        {"\nHello, world\n", ImageFormat::kUnknown, ImageError::kUnknownFormat},
        {"\n\n", ImageFormat::kUnknown, ImageError::kUnknownFormat},
        {std::string("\x0A\x05\x01\x08", 4), ImageFormat::kPcx, ImageError::kAlreadyPcx},
        {"P7\nWIDTH 1\nHEIGHT 1\n", ImageFormat::kPam, ImageError::kPnmTruncatedHeader},
        {"", ImageFormat::kUnknown, ImageError::kEmpty},
    };
    for (const auto& c : cases) {
        // Printed with escapes, since the names would otherwise be control characters or nothing.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const Bytes file = BytesOf(c.bytes);
        EXPECT_EQ(DetectImageFormat(file.data(), file.size()), c.format);
        HGLOBAL block = nullptr;
        ImageError error = ImageError::kNone;
        std::string detail;
        // Each of these must fail, the PCX bytes too: they are recognised, but this function
        // reports them as already being PCX.
        EXPECT_FALSE(DecodeImage(file.data(), file.size(), {}, &block, &error, &detail));
        EXPECT_EQ(error, c.error) << ImageErrorText(error);
    }
}

TEST(Pnm, WriterPicksOrRefusesTheKind) {
    Picture bilevel = RandomPicture(9, 2, 1, 3);
    // The random palette is replaced by pure white and black, with white as entry 0. A writer that
    // copied the bits without looking at the palette would produce the picture inverted for PBM,
    // where 0 is white.
    bilevel.colours = {Rgb(255, 255, 255), Rgb(0, 0, 0)};
    Picture grey = RandomPicture(5, 2, 4, 4);
    for (size_t i = 0; i < grey.colours.size(); ++i) {
        // Spreads the 16 entries of a 4-bit palette evenly over the grey range, from 0 to 15 * 17
        // = 255.
        const auto g = static_cast<uint8_t>(i * 17);
        grey.colours[i] = Rgb(g, g, g);
    }
    const Picture colour = RandomPicture(5, 3, 24, 5);
    // The smallest kind is P4 for black and white, P5 for grey and P6 for colour. A larger kind
    // may be asked for, but one that would lose colours is refused, and magic is then 0.
    const struct {
        const Picture* picture;
        PnmKind kind;
        ImageError error;
        char magic;  // of the file written
    } cases[] = {
        {&bilevel, PnmKind::kSmallest, ImageError::kNone, '4'},
        {&bilevel, PnmKind::kPpm, ImageError::kNone, '6'},
        {&grey, PnmKind::kSmallest, ImageError::kNone, '5'},
        {&grey, PnmKind::kPbm, ImageError::kPnmNotBilevel, 0},
        {&colour, PnmKind::kSmallest, ImageError::kNone, '6'},
        {&colour, PnmKind::kPgm, ImageError::kPnmNotGrey, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture->bits << " bits, kind " << int(c.kind));
        ResourceCheck resources;
        HGLOBAL block = MakeBitmapBlock(*c.picture);
        ImageError error = ImageError::kNone;
        Bytes file;
        EXPECT_EQ(WritePnm(VectorSink(&file), block, c.kind, &error), c.error == ImageError::kNone);
        EXPECT_EQ(error, c.error);
        if (c.magic == 0) {
            // The refusal must come before the first byte goes to the sink, or the caller would be
            // left with part of a file.
            EXPECT_TRUE(file.empty()) << "a refused image writes nothing";
        } else {
            ASSERT_GE(file.size(), 2u);
            EXPECT_EQ(file[1], c.magic);
            HGLOBAL back = nullptr;
            ASSERT_TRUE(ReadPnmBytes(file.data(), file.size(), &back, &error));
            // Only the pixels are compared, not the depth: the 4-bit grey picture, for example,
            // comes back as an 8-bit block.
            EXPECT_EQ(RgbPixels(back), RgbPixels(block));
            GlobalFree(back);
        }
        GlobalFree(block);
    }
}

// A PAM file of the header lines given and those samples.
std::string Pam(const std::string& lines, const std::string& samples) {
    // The samples start right after the line feed that ends ENDHDR, so lines must end with a line
    // feed of its own.
    return "P7\n" + lines + "ENDHDR\n" + samples;
}

TEST(Pam, EachTupleTypeReadsAsItsBlock) {
    // Transparent pixels are to be blended with blue. PAM files take the same options as PNG
    // files.
    const PngReadOptions flatten{true, {0, 0, 255}};
    // Here a 1 is white, the reverse of PBM. Alpha that is 255 everywhere is dropped without
    // flattening. When flattening, alpha 0 gives the background, and white at alpha 128 on blue
    // gives 0x8080FF: 128 in red and green, full blue. A grey picture flattened on blue needs 24
    // bits, because the result is no longer grey.
    const struct {
        const char* name;
        std::string file;
        PngReadOptions options;
        int32_t bits;
        std::vector<uint32_t> pixels;
    } cases[] = {
        {"BLACKANDWHITE",
         Pam("WIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n",
             std::string("\x01\x00\x01", 3)),
         {},
         1,
         {0xFFFFFF, 0, 0xFFFFFF}},
        {"GRAYSCALE, maxval 255, a comment and blank lines",
         Pam("# made by hand\nWIDTH 2\n\nHEIGHT 1\n  DEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n",
             "\x07\xC8"),
         {},
         8,
         {0x070707, 0xC8C8C8}},
        {"GRAYSCALE, maxval 65535 reduced to 8 bits",
         Pam("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\n",
             std::string("\x80\x00", 2)),
         {},
         8,
         {0x808080}},
        {"RGB, maxval 1000",
         Pam("WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 1000\nTUPLTYPE RGB\n",
             std::string("\x03\xE8\x00\x00\x01\xF4", 6)),
         {},
         24,
         {0xFF0080}},
        {"no TUPLTYPE, depth 3",
         Pam("WIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n", "\x01\x02\x03"),
         {},
         24,
         {0x010203}},
        {"GRAYSCALE_ALPHA, opaque everywhere: grey",
         Pam("WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n",
             "\x10\xFF\x20\xFF"),
         {},
         8,
         {0x101010, 0x202020}},
        {"RGB_ALPHA, opaque everywhere: RGB",
         Pam("WIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n", "\x01\x02\x03\xFF"),
         {},
         24,
         {0x010203}},
        {"RGB_ALPHA flattened on blue",
         Pam("WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n",
             std::string("\xFF\x00\x00\x00\xFF\xFF\xFF\x80", 8)),
         flatten,
         24,
         {0x0000FF, 0x8080FF}},
        {"GRAYSCALE_ALPHA, maxval 65535, flattened on blue",
         Pam("WIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\n",
             std::string("\xFF\xFF\x00\x00", 4)),
         flatten,
         24,
         {0x0000FF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResourceCheck resources;
        HGLOBAL block = nullptr;
        ImageError error = ImageError::kNone;
        const Bytes file = BytesOf(c.file);
        // The null last argument shows that a caller may go without the detail text.
        ASSERT_TRUE(DecodeImage(file.data(), file.size(), c.options, &block, &error, nullptr))
            << ImageErrorText(error);
        int32_t bits = 0;
        EXPECT_EQ(RgbPixels(block, &bits), c.pixels);
        EXPECT_EQ(bits, c.bits);
        GlobalFree(block);
        ImageHead head;
        // The head is read from the same bytes without making a block. Each file here is one row
        // high, so its width is the number of expected pixels.
        ASSERT_TRUE(PeekImage(file.data(), file.size(), &head, &error));
        EXPECT_EQ(head.format, ImageFormat::kPam);
        EXPECT_EQ(head.width, int64_t(c.pixels.size()));
        EXPECT_EQ(head.height, 1);
    }
}

TEST(Pam, DamagedFilesAreRefusedBeforeAllocating) {
    // A valid start for many of the cases, so that each of them fails for the one thing its row
    // adds or leaves out.
    const std::string size = "WIDTH 2\nHEIGHT 1\n";
    // Among the bad headers are a second WIDTH, an unknown keyword and a missing MAXVAL. A tuple
    // type must fit its depth, and BLACKANDWHITE needs a maxval of 1. Two RGB pixels need 6 bytes,
    // so 5 are too few; a sample of 0x0B is above a maxval of 10; and an alpha of 0 is refused
    // when no flattening is asked for.
    const struct {
        std::string file;
        ImageError error;
    } cases[] = {
        {"P7 WIDTH 1", ImageError::kPamBadHeader},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\n", ImageError::kPnmTruncatedHeader},
        {Pam("WIDTH 1\nHEIGHT 1\nDEPTH 1\n", ""), ImageError::kPamBadHeader},
        {Pam(size + "WIDTH 2\nDEPTH 1\nMAXVAL 255\n", ""), ImageError::kPamBadHeader},
        {Pam(size + "DEPTH 1\nMAXVAL 255\nCOLOURS 3\n", ""), ImageError::kPamBadHeader},
        {Pam("WIDTH 0\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", ""), ImageError::kPamBadHeader},
        {Pam(size + "DEPTH 1\nMAXVAL 65536\n", ""), ImageError::kPnmBadMaxval},
        {Pam(size + "DEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", ""), ImageError::kPamBadTuple},
        {Pam(size + "DEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\n", ""), ImageError::kPamBadTuple},
        {Pam(size + "DEPTH 5\nMAXVAL 255\n", ""), ImageError::kPamBadTuple},
        {Pam(size + "DEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\n", ""), ImageError::kPamBadTuple},
        {Pam(size + "DEPTH 3\nMAXVAL 255\n", "\x01\x02\x03\x04\x05"),
         ImageError::kPnmTruncatedRaster},
        {Pam(size + "DEPTH 1\nMAXVAL 10\n", "\x01\x0B"), ImageError::kPnmBadSample},
        {Pam(size + "DEPTH 2\nMAXVAL 255\n", std::string("\x01\xFF\x01\x00", 4)),
         ImageError::kPngTransparent},
        {Pam("WIDTH 60000\nHEIGHT 60000\nDEPTH 3\nMAXVAL 255\n", "\x01"), ImageError::kTooLarge},
        {Pam("WIDTH 40000\nHEIGHT 40000\nDEPTH 1\nMAXVAL 255\n", "\x01"),
         ImageError::kPnmTruncatedRaster},
        {Pam("WIDTH 99999999999\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n", ""), ImageError::kPamBadHeader},
    };
    for (const auto& c : cases) {
        // Passes true for every row, bad samples and transparency included, so the PAM reader has
        // to look through the samples before it asks for a block.
        ExpectRefused(c.file, c.error, true,
                      [](const uint8_t* data, size_t bytes, HGLOBAL* block, ImageError* error) {
                          // Fits ReadPamBytes to the four arguments ExpectRefused passes, with
                          // default options, under which transparency is refused.
                          return ReadPamBytes(data, bytes, {}, block, error);
                      });
    }
}

// Every block is written as the smallest tuple type that keeps its colours, and reads back.
TEST(Pam, WrittenFilesReadBackWithTheSamePixels) {
    Picture bilevel = RandomPicture(9, 2, 1, 3);
    bilevel.colours = {Rgb(255, 255, 255), Rgb(0, 0, 0)};
    Picture grey = RandomPicture(5, 2, 8, 4);
    for (size_t i = 0; i < grey.colours.size(); ++i) {
        // An 8-bit palette has 256 entries, so i itself covers the grey range and fits in a byte.
        const auto g = static_cast<uint8_t>(i);
        grey.colours[i] = Rgb(g, g, g);
    }
    const Picture colour = RandomPicture(5, 3, 24, 5);
    // Its pixels are 4-bit indices, but the palette holds random colours. PAM has no palette, so
    // this picture has to be written as RGB.
    const Picture mapped = RandomPicture(7, 3, 4, 6);
    const struct {
        const Picture* picture;
        const char* tuple;
    } cases[] = {
        {&bilevel, "TUPLTYPE BLACKANDWHITE\n"},
        {&grey, "TUPLTYPE GRAYSCALE\n"},
        {&colour, "TUPLTYPE RGB\n"},
        {&mapped, "TUPLTYPE RGB\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tuple);
        ResourceCheck resources;
        HGLOBAL block = MakeBitmapBlock(*c.picture);
        ImageError error = ImageError::kNone;
        const Bytes file = Written([&](const ByteSink& sink) {
            return EncodeImage(sink, block, ImageFormat::kPam, &error);
        });
        const std::string text(file.begin(), file.end());
        // The line feed in the expected text matters: without it, TUPLTYPE RGB would also match
        // TUPLTYPE RGB_ALPHA.
        EXPECT_NE(text.find(c.tuple), std::string::npos) << text.substr(0, 80);
        HGLOBAL back = nullptr;
        ASSERT_TRUE(ReadPamBytes(file.data(), file.size(), {}, &back, &error))
            << ImageErrorText(error);
        EXPECT_EQ(RgbPixels(back), RgbPixels(block));
        GlobalFree(back);
        GlobalFree(block);
    }
}

#if PCX_HAVE_PNG

// Describes a test file for MakePng, by default 3 x 2 pixels of 8-bit RGB. There must be height
// rows, each with all the bytes its width, depth and colour type call for (9 by default), because
// libpng gets bare pointers and cannot check the lengths.
struct PngPlan {
    int width = 3, height = 2, depth = 8, colourType = PNG_COLOR_TYPE_RGB;
    int interlace = PNG_INTERLACE_NONE;
    std::vector<png_color> palette;
    std::vector<png_byte> trns;               // palette alphas
    bool trnsColour = false;                  // tRNS of colour/grey value 0
    std::vector<std::vector<png_byte>> rows;  // packed as the PNG holds them
};

// Appends to the vector that MakePng registered with png_set_write_fn.
void PutPng(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// There is nothing to flush in memory, but the function is needed: without one libpng falls back
// on its own, which takes the I/O pointer for a FILE.
void NoFlush(png_structp) {}

// A PNG file made here with libpng's writer, independently of the tool's.
Bytes MakePng(const PngPlan& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must be set before the calls that can
    // fail. The test is then marked as failed and gets an empty file.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng could not write the test file";
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, PutPng, NoFlush);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType, s.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) {
        png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    }
    // The key colour for trnsColour: value 0 in grey, red, green and blue.
    png_color_16 zero{};
    // Transparency takes one of two forms: a list of alphas for the palette entries, or one colour
    // that counts as transparent in a picture without a palette.
    if (!s.trns.empty() || s.trnsColour) {
        png_set_tRNS(png, info, s.trns.empty() ? nullptr : s.trns.data(),
                     static_cast<int>(s.trns.size()), s.trnsColour ? &zero : nullptr);
    }
    // Writes the header chunks set above. It has to come after the palette and transparency are
    // set and before the image.
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (const auto& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
    // Writes the whole image at once and, for an interlaced plan, goes through the passes itself,
    // so the rows are always given in normal order.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// What one read gave. After a refusal bits stays 0 and pixels empty, while error and detail tell
// the reason.
struct PngRead {
    bool ok;
    ImageError error;
    int32_t bits;
    std::vector<uint32_t> pixels;
    std::string detail;
};

// Frees the block itself and checks on every call, successful or refused, that nothing is left
// held, so its callers have nothing to clean up.
PngRead ReadPng(const Bytes& file, const PngReadOptions& options = {}) {
    ResourceCheck resources;
    HGLOBAL block = nullptr;
    ImageError error = ImageError::kNone;
    std::string detail;
    // Initialisers in braces are evaluated from left to right, so the copy of error in second
    // place already has the value ReadPngBytes set. With the two in the other order it would still
    // be kNone.
    PngRead r{
        ReadPngBytes(file.data(), file.size(), options, &block, &error, &detail), error, 0, {}, {}};
    r.detail = detail;
    if (r.ok) {
        r.pixels = RgbPixels(block, &r.bits);
        GlobalFree(block);
    } else {
        EXPECT_EQ(block, nullptr);
    }
    return r;
}

TEST(Png, EachKindReadsAsItsBlock) {
    PngPlan palette2;
    // Three pixels of 2 bits take 6 bits, so the last 2 bits of each row byte are padding and must
    // not show up as a fourth pixel.
    palette2.depth = 2;
    palette2.colourType = PNG_COLOR_TYPE_PALETTE;
    palette2.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {250, 251, 252}};
    palette2.rows = {{0x1B}, {0xE4}};  // 0 1 2 / 3 2 1
    PngPlan grey2 = palette2;
    grey2.colourType = PNG_COLOR_TYPE_GRAY;
    // A grey PNG has no palette. The same bits now mean levels in steps of 85: 0, 0x55, 0xAA and
    // 0xFF.
    grey2.palette.clear();
    PngPlan grey16;
    grey16.colourType = PNG_COLOR_TYPE_GRAY;
    grey16.depth = 16;
    grey16.width = 2;
    grey16.height = 1;
    // 16-bit samples have their high byte first: 0xFFFF and 0x8000, which become 0xFF and 0x80.
    grey16.rows = {{0xFF, 0xFF, 0x80, 0x00}};
    PngPlan rgb16;
    rgb16.depth = 16;
    rgb16.width = 1;
    rgb16.height = 1;
    rgb16.rows = {{0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34}};
    PngPlan interlaced;
    interlaced.width = 9;
    interlaced.height = 9;
    // At 9 x 9 the image goes one pixel beyond the 8 x 8 pattern of Adam7 in both directions, so
    // the passes also have to cover partial tiles.
    interlaced.interlace = PNG_INTERLACE_ADAM7;
    std::vector<uint32_t> interlacedPixels;
    for (int y = 0; y < 9; ++y) {
        interlaced.rows.emplace_back();
        for (int x = 0; x < 9; ++x) {
            // Runs from 0 to 80, so each pixel has its own value and one put in the wrong place by
            // a pass would be noticed.
            const auto v = static_cast<png_byte>(y * 9 + x);
            interlaced.rows.back().insert(interlaced.rows.back().end(), {v, png_byte(255 - v), 7});
            interlacedPixels.push_back(uint32_t{v} << 16 | uint32_t(255 - v) << 8 | 7);
        }
    }
    PngPlan opaqueAlpha;
    opaqueAlpha.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    opaqueAlpha.width = 2;
    opaqueAlpha.height = 1;
    // Pairs of grey and alpha. With each alpha at 255 the picture reads as plain 8-bit grey, and
    // the default options do not refuse it.
    opaqueAlpha.rows = {{10, 255, 20, 255}};

    const struct {
        const char* name;
        const PngPlan* plan;
        int32_t bits;
        std::vector<uint32_t> pixels;
    } cases[] = {
        {"2-bit palette widened to 4 bits",
         &palette2,
         4,
         {0x010203, 0x040506, 0x070809, 0xFAFBFC, 0x070809, 0x040506}},
        {"2-bit grey as 4 bits", &grey2, 4, {0, 0x555555, 0xAAAAAA, 0xFFFFFF, 0xAAAAAA, 0x555555}},
        {"16-bit grey reduced", &grey16, 8, {0xFFFFFF, 0x808080}},
        {"16-bit RGB reduced", &rgb16, 24, {0xFF0012}},
        {"interlaced RGB", &interlaced, 24, interlacedPixels},
        {"alpha that is all opaque", &opaqueAlpha, 8, {0x0A0A0A, 0x141414}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read with default options, so a plan with real transparency would fail here.
        const PngRead r = ReadPng(MakePng(*c.plan));
        ASSERT_TRUE(r.ok) << ImageErrorText(r.error);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.pixels, c.pixels);
    }
}

TEST(Png, TransparencyIsRefusedUnlessFlattened) {
    PngPlan rgba;
    rgba.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.width = 2;
    rgba.height = 1;
    rgba.rows = {{200, 100, 0, 255, 200, 100, 0, 0}};
    PngPlan palette;
    palette.colourType = PNG_COLOR_TYPE_PALETTE;
    palette.width = 2;
    palette.height = 1;
    palette.palette = {{0, 0, 0}, {200, 100, 0}};
    // A single alpha, for entry 0; palette entries beyond the list count as opaque. On white, the
    // black entry at alpha 128 keeps 127 of the 255 and becomes 0x7F7F7F.
    palette.trns = {128};
    palette.rows = {{1, 0}};
    PngPlan greyKey;
    greyKey.colourType = PNG_COLOR_TYPE_GRAY;
    greyKey.width = 2;
    greyKey.height = 1;
    // Makes the grey value 0 transparent, so the first pixel takes the background and the second
    // stays 60, or 0x3C.
    greyKey.trnsColour = true;
    greyKey.rows = {{0, 60}};

    // Only flatten is set: the expected pixels rest on the default background being white.
    PngReadOptions white;
    white.flatten = true;
    PngReadOptions blue = white;
    blue.background[0] = 0, blue.background[1] = 0, blue.background[2] = 255;
    // The result stays at 8 bits where it can. The grey picture remains grey on white, but on blue
    // it gains a colour and needs 24 bits.
    const struct {
        const char* name;
        const PngPlan* plan;
        PngReadOptions options;
        int32_t bits;
        std::vector<uint32_t> pixels;
    } cases[] = {
        {"RGBA on white", &rgba, white, 24, {0xC86400, 0xFFFFFF}},
        {"RGBA on blue", &rgba, blue, 24, {0xC86400, 0x0000FF}},
        // Entry 0 is half transparent black; the palette stays a palette.
        {"palette on white", &palette, white, 8, {0xC86400, 0x7F7F7F}},
        {"grey colour key on white", &greyKey, white, 8, {0xFFFFFF, 0x3C3C3C}},
        {"grey colour key on blue", &greyKey, blue, 24, {0x0000FF, 0x3C3C3C}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakePng(*c.plan);
        // The same file is read first without flattening, to show that the refusal depends on the
        // options and not on the file being damaged.
        const PngRead refused = ReadPng(file);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error, ImageError::kPngTransparent);
        const PngRead r = ReadPng(file, c.options);
        ASSERT_TRUE(r.ok) << ImageErrorText(r.error);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.pixels, c.pixels);
    }
}

Bytes HugeChunk() {
    PngPlan one;
    one.width = 1;
    one.height = 1;
    one.rows = {{1, 2, 3}};
    Bytes file = MakePng(one);
    // After the signature and IHDR (8 + 25 bytes): a sPLT chunk of length 0x70324859.
    const Bytes chunk = {0x70, 0x32, 0x48, 0x59, 's', 'P', 'L', 'T', 0, 0, 0, 0};
    // The length is stored high byte first and comes to 1882343513, while only the 8 zero bytes of
    // that chunk's own and the rest of a tiny file follow it.
    file.insert(file.begin() + 33, chunk.begin(), chunk.end());
    return file;
}

TEST(Png, DamagedOrOversizedFilesAreRefused) {
    PngPlan small;
    small.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}};
    const Bytes good = MakePng(small);
    // IEND takes the last 12 bytes, so cutting 20 also removes the 8 before it, the end of the
    // image data with its CRC.
    Bytes cut(good.begin(), good.end() - 20);
    Bytes badCrc = good;
    // IHDR's data ends at byte 28 and its CRC is bytes 29 to 32, so this changes the stored CRC
    // and leaves the header fields as they were.
    badCrc[30] ^= 0x55;  // inside IHDR
    // A 60000 x 60000 RGB image in a few hundred bytes: its rows cannot fit in its data.
    Bytes bomb = good;
    // Width is in bytes 16 to 19 and height in 20 to 23, high byte first, so 60000 is stored as 00
    // 00 EA 60.
    for (int i = 0; i < 4; ++i) {
        bomb[16 + i] = static_cast<uint8_t>(60000 >> (24 - 8 * i));
        bomb[20 + i] = static_cast<uint8_t>(60000 >> (24 - 8 * i));
    }
    // The CRC covers the chunk's type and its 13 data bytes, 17 in all from byte 12. Without a new
    // one the file would be refused for its CRC and the size check would not be reached.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, bomb.data() + 12, 17));
    for (int i = 0; i < 4; ++i) bomb[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    const struct {
        const char* name;
        Bytes file;
        ImageError error;
    } cases[] = {
        {"no signature", BytesOf("\x89PNX\r\n\x1a\n"), ImageError::kPngNotPng},
        {"signature only", BytesOf("\x89PNG\r\n\x1a\n"), ImageError::kPngBadData},
        {"cut short", cut, ImageError::kPngBadData},
        {"bad CRC", badCrc, ImageError::kPngBadData},
        {"decompression bomb", bomb, ImageError::kPngTooLarge},
        // An ancillary chunk claiming 1.9 GB in a 150-byte file (found by png_fuzz): refused
        // without libpng asking for that memory.
        {"huge chunk length", HugeChunk(), ImageError::kPngBadData},
    };
    // The table compares only error codes, and bad data has many causes. The text proves that this
    // file was refused for the length of the chunk.
    EXPECT_EQ(ReadPng(HugeChunk()).detail, "a chunk runs past the end of the file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t allocationsBefore = GlobalDebugGetCounters().allocations;
        const PngRead r = ReadPng(c.file);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << ImageErrorText(r.error);
        // Damage inside the data may be found only while the rows are decoded, when a block
        // already exists, so those cases are exempt. ReadPng still checks that it was released.
        if (c.error != ImageError::kPngBadData) {
            EXPECT_EQ(GlobalDebugGetCounters().allocations, allocationsBefore);
        }
    }
}

TEST(Png, WrittenFilesReadBackWithTheSamePixelsAndDepth) {
    uint32_t seed = 40;
    for (int32_t bits : {1, 4, 8, 24}) {
        // Narrow and odd widths leave unused bits or bytes at the end of a row. At 1 bit, 9 pixels
        // take 2 bytes in the PNG and 4 in the bitmap, so a writer that mixed up the two row
        // lengths would fail here.
        for (int32_t width : {1, 9, 31}) {
            SCOPED_TRACE(testing::Message() << width << " pixels at " << bits << " bits");
            ResourceCheck resources;
            // Each combination gets a new seed and so a different picture.
            HGLOBAL block = MakeBitmapBlock(RandomPicture(width, 3, bits, seed++));
            const Bytes file = Written([&](const ByteSink& sink) {
                ImageError error = ImageError::kNone;
                return WritePng(sink, block, PngWriteOptions{}, &error);
            });
            const PngRead r = ReadPng(file);
            ASSERT_TRUE(r.ok);
            // The depth must survive as well, unlike in the PNM and PAM round trips, because PNG
            // has a form for each of these four.
            EXPECT_EQ(r.bits, bits);
            EXPECT_EQ(r.pixels, RgbPixels(block));
            GlobalFree(block);
        }
    }
}

#else

TEST(Png, ABuildWithoutLibpngSaysSo) {
    EXPECT_FALSE(PngBuilt());
    HGLOBAL block = nullptr;
    ImageError error = ImageError::kNone;
    std::string detail;
    // A correct PNG signature, so the refusal has to come from the missing library and not from
    // the bytes.
    const Bytes file = BytesOf("\x89PNG\r\n\x1a\n");
    EXPECT_FALSE(ReadPngBytes(file.data(), file.size(), {}, &block, &error, &detail));
    EXPECT_EQ(error, ImageError::kPngNotBuilt);
}

#endif

}  // namespace
