// The pcx tool on the reader's rules: every layout of files in the wild, in every version and
// both encodings, loads with the pixels the codec library decodes (the library being held to
// an independent reference decoder in codec_layouts_test.cpp); and `pcx save` writes 16
// colours as 1 bit in 4 planes, which Pillow opens with the same pixels, or with --packed the
// module's 4 bits in 1 plane, byte for byte.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "tests/support/pcx_bytes.h"
#include "tests/support/temp_dir.h"

#ifdef PCX_TOOL_PATH

namespace {

// Each test makes an image from a fixed pattern or a fixed random seed, runs the tool on it
// through the shell, and reads the result back by a second route: the codec library, Pillow,
// netpbm, or the header bytes themselves. RunTool yields just the exit code and discards stderr,
// so the checks rest on that code and on the files written. Files pass from step to step by name
// inside one TempDir per test, and loops overwrite them on each round. Checks that need an
// external program are skipped when it is not installed.
int RunTool(const std::string& args) {
    const int status =
        std::system((std::string(PCX_TOOL_PATH) + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The samples of a binary PPM (P6, maxval 255).
std::vector<uint8_t> PpmSamples(const std::vector<uint8_t>& ppm) {
    size_t at = 0;
    // Stops just after the third newline, so a sample equal to 10 is not taken for a line end. The
    // header must hold one item per line, as in "P6\n11 3\n255\n", where the samples start at byte
    // 12. With fewer newlines the result is empty.
    for (int lines = 0; lines < 3 && at < ppm.size(); ++at) lines += ppm[at] == '\n';
    return std::vector<uint8_t>(ppm.begin() + static_cast<std::ptrdiff_t>(at), ppm.end());
}

// Gives an empty vector when the file does not decode, so a caller that compares two results has
// to know that one of them is not empty.
std::vector<uint8_t> LibraryRgb(const std::vector<uint8_t>& file) {
    pcx_options options{};
    options.format = PCX_FORMAT_RGB8;
    pcx_image image;
    if (pcx_decode(file.data(), file.size(), &options, &image) != PCX_OK) return {};
    std::vector<uint8_t> rgb(image.pixels, image.pixels + size_t{image.width} * image.height * 3);
    pcx_image_free(&image);
    return rgb;
}

TEST(ToolLayouts, EveryLayoutVersionAndEncodingLoadsAsTheLibraryDecodesIt) {
    TempDir dir;
    // Each pair is bits per pixel in a plane, then the number of planes.
    const uint8_t layouts[][2] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1},
                                  {4, 1}, {8, 1}, {8, 3}, {8, 4}};
    // The fixed seed gives the same bytes in every run, so a failing case can be repeated.
    std::mt19937 random(5);
    int checked = 0;
    for (const auto& layout : layouts) {
        for (uint8_t version : std::initializer_list<uint8_t>{0, 2, 3, 4, 5}) {
            for (uint8_t encoding : std::initializer_list<uint8_t>{0, 1}) {
                // Eleven pixels do not fill whole bytes at 1, 2 or 4 bits, so the handling of
                // leftover bits at the end of a row is exercised too.
                const uint32_t width = 11, height = 3;
                uint16_t bytesPerLine = static_cast<uint16_t>((width * layout[0] + 7) / 8);
                // Plane lines are rounded up to an even length: 11 pixels at 2 bits need 3 bytes
                // and get 4, and at 8 bits they need 11 and get 12.
                bytesPerLine = static_cast<uint16_t>(bytesPerLine + bytesPerLine % 2);
                std::vector<uint8_t> raw(size_t{bytesPerLine} * layout[1] * height);
                // About a third of the bytes are forced to zero, which gives the run-length coder
                // repeats to work on among the noise.
                for (auto& b : raw) b = static_cast<uint8_t>(random() % 3 == 0 ? 0 : random());
                PcxHeaderFields f =
                    LayoutHeader(layout[0], layout[1], width, height, bytesPerLine, version);
                f.encoding = encoding;
                const std::array<uint8_t, 768> trailer{};
                // One plane of 8 bits is the layout here that takes its colours from a 256-entry
                // palette after the data, so it is the one given a trailer.
                const bool eight = layout[0] == 8 && layout[1] == 1;
                // Encoding 0 stores the lines as they are. For encoding 1 the line length passed
                // covers all the planes of a row.
                const std::vector<uint8_t> data =
                    encoding == 0 ? raw : EncodeLines(raw, bytesPerLine * layout[1]);
                const std::vector<uint8_t> file = MakePcxFile(f, data, eight ? &trailer : nullptr);
                SCOPED_TRACE(testing::Message()
                             << int(layout[0]) << "x" << int(layout[1]) << " version "
                             << int(version) << " encoding " << int(encoding));
                WriteFileBytes(dir.File("in.pcx"), file);
                ASSERT_EQ(
                    RunTool("load '" + dir.File("in.pcx") + "' '" + dir.File("out.ppm") + "'"), 0);
                const std::vector<uint8_t> expected = LibraryRgb(file);
                // A failed decode gives an empty vector; checking the size first, 11 * 3 * 3 = 99
                // bytes, shows that there are real pixels to compare.
                ASSERT_EQ(expected.size(), size_t{width} * height * 3);
                EXPECT_EQ(PpmSamples(ReadFileBytes(dir.File("out.ppm"))), expected);
                ++checked;
            }
        }
    }
    // 9 layouts, 5 versions and 2 encodings make 90 cases; the count shows that no combination was
    // passed over.
    EXPECT_EQ(checked, 9 * 5 * 2);
}

// A 4-bit BMP of width x height, 16 colours, indices (x * 3 + y) % 16.
std::vector<uint8_t> FourBitBmp(uint32_t width, uint32_t height) {
    // Rows are padded to 4 bytes: 16 pixels take 8 bytes, and 37 pixels need 19 and take 20.
    const uint32_t rowBytes = (width * 4 + 31) / 32 * 4;
    // The pixel data follows 54 header bytes and 16 palette entries of 4 bytes. Everything starts
    // at zero, so the compression field, the optional size fields and the row padding need no
    // writing.
    std::vector<uint8_t> bmp(54 + 64 + size_t{rowBytes} * height, 0);
    // Writes the low n bytes of v in little-endian order.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M';
    put(2, static_cast<uint32_t>(bmp.size()), 4);
    put(10, 54 + 64, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 4, 2);
    // 2835 pixels per metre is 72 dots per inch.
    put(38, 2835, 4);
    put(42, 2835, 4);
    // Each entry is stored blue, green, red, zero. Entry 1 is blue 16, green 239, red 7; all
    // sixteen differ, so a mixed-up index changes the colour.
    for (uint32_t i = 0; i < 16; ++i)
        put(54 + 4 * i, (i * 16) | (255 - i * 16) << 8 | (i * 7) << 16, 4);
    for (uint32_t y = 0; y < height; ++y) {
        // The picture's top row, y = 0, goes last in the file.
        uint8_t* row = bmp.data() + 54 + 64 + size_t{height - 1 - y} * rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            // Two pixels share a byte, the even x in the high nibble. OR is enough to combine them
            // because the buffer starts at zero: in row 0, pixel 0 has index 0 and pixel 1 has
            // index 3, giving 0x03.
            row[x / 2] = uint8_t(row[x / 2] | ((x * 3 + y) % 16) << (x % 2 ? 0 : 4));
        }
    }
    return bmp;
}

TEST(ToolLayouts, SixteenColoursAreSavedPlanarOrWithPackedAsTheModuleSavesThem) {
    TempDir dir;
    // At 1 bit per plane, 16 pixels fill 2 bytes exactly, while 37 need 5 bytes and leave unused
    // bits at the end.
    for (uint32_t width : {16u, 37u}) {
        SCOPED_TRACE(width);
        const std::vector<uint8_t> bmp = FourBitBmp(width, 9);
        WriteFileBytes(dir.File("in.bmp"), bmp);
        ASSERT_EQ(RunTool("save '" + dir.File("in.bmp") + "' '" + dir.File("planar.pcx") + "'"), 0);
        ASSERT_EQ(
            RunTool("save --packed '" + dir.File("in.bmp") + "' '" + dir.File("packed.pcx") + "'"),
            0);
        const std::vector<uint8_t> planar = ReadFileBytes(dir.File("planar.pcx"));
        const std::vector<uint8_t> packed = ReadFileBytes(dir.File("packed.pcx"));
        // The header is 128 bytes long; the size is checked before single bytes of it are read.
        ASSERT_GE(planar.size(), 128u);
        ASSERT_GE(packed.size(), 128u);
        // Byte 3 of a PCX header is the bits per pixel in each plane and byte 65 is the number of
        // planes.
        EXPECT_EQ(planar[3], 1);
        EXPECT_EQ(planar[65], 4);
        EXPECT_EQ(packed[3], 4);
        EXPECT_EQ(packed[65], 1);
        // The two layouts hold the same picture, so they must decode to the same colours.
        EXPECT_EQ(LibraryRgb(planar), LibraryRgb(packed));

        // The module's save of the same rows, as the library's module rules write it.
        pcx_options options{};
        options.rules = PCX_RULES_MODULE;
        pcx_image image;
        // The packed file is decoded and encoded again under the module rules. Getting identical
        // bytes back shows that the tool's file is already in the form those rules produce,
        // including header and palette.
        ASSERT_EQ(pcx_decode(packed.data(), packed.size(), &options, &image), PCX_OK);
        pcx_encode_options module{};
        module.rules = PCX_RULES_MODULE;
        unsigned char* bytes = nullptr;
        size_t size = 0;
        ASSERT_EQ(pcx_encode_memory(&image, &module, &bytes, &size), PCX_OK);
        EXPECT_EQ(packed, std::vector<uint8_t>(bytes, bytes + size));
        // The encoded bytes and the decoded image are separate allocations, each released by its
        // own library call.
        pcx_free(bytes);
        pcx_image_free(&image);
    }
}

// A 16-colour PNG that Pillow writes, saved by the tool, opens in Pillow with its pixels (at a
// width whose planes have no pad byte: Debian's Pillow 9.4 misreads those, README note 8).
TEST(ToolLayouts, ASixteenColourPngSavedOpensInPillowWithItsPixels) {
    if (access("/usr/bin/python3", X_OK) != 0 ||
        std::system("/usr/bin/python3 -c 'import PIL.Image' 2>/dev/null") != 0) {
        GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    }
    TempDir dir;
    // Uses the same index pattern as FourBitBmp. At 48 pixels a 1-bit plane line is 6 bytes,
    // already even, so no pad byte is needed.
    const std::string make =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "im = Image.new('P', (48, 7)); "
        "im.putpalette(sum(([i * 16, 255 - i * 16, i * 7] for i in range(16)), [])); "
        "im.putdata([(x * 3 + y) % 16 for y in range(7) for x in range(48)]); "
        "im.save(sys.argv[1])\" '" +
        dir.File("in.png") + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // A save that fails at this point is taken to mean that PNG input is not available, and the
    // test is skipped.
    if (RunTool("save '" + dir.File("in.png") + "' '" + dir.File("out.pcx") + "'") != 0) {
        GTEST_SKIP() << "this pcx is built without libpng";
    }
    const std::vector<uint8_t> pcx = ReadFileBytes(dir.File("out.pcx"));
    ASSERT_GE(pcx.size(), 128u);
    EXPECT_EQ(pcx[3], 1);
    EXPECT_EQ(pcx[65], 4);
    // Both images are converted to RGB first, so the comparison is of colours and does not depend
    // on how either file stores its palette. The script's exit code is the verdict.
    const std::string compare =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "a = Image.open(sys.argv[1]).convert('RGB').tobytes(); "
        "b = Image.open(sys.argv[2]).convert('RGB').tobytes(); sys.exit(0 if a == b else 1)\" '" +
        dir.File("in.png") + "' '" + dir.File("out.pcx") + "'";
    EXPECT_EQ(std::system(compare.c_str()), 0);
}

// A PCX file loaded to PAM is the smallest tuple type that keeps its colours: netpbm's
// pamtopnm makes of it the same bytes the tool writes as PNM, and pamfile names the tuple
// type. The PAM saved back as PCX decodes to the pixels of the first file.
TEST(ToolLayouts, PcxFilesLoadToPamThatNetpbmReadsAndSaveBack) {
    if (access("/usr/bin/pamtopnm", X_OK) != 0 || access("/usr/bin/pamfile", X_OK) != 0) {
        GTEST_SKIP() << "netpbm's pamtopnm and pamfile are not installed";
    }
    TempDir dir;
    // The 8-bit single-plane layout appears twice, with a grey and a coloured palette: the tuple
    // type has to follow the colours, not the layout.
    const struct {
        uint8_t bits, planes;
        const char* tuple;
        bool grey;  // a grey palette
    } cases[] = {
        {1, 1, "BLACKANDWHITE", false}, {8, 1, "GRAYSCALE", true}, {8, 1, "RGB", false},
        {4, 1, "RGB", false},           {8, 3, "RGB", false},
    };
    std::mt19937 random(9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tuple);
        const uint32_t width = 13, height = 4;
        uint16_t bytesPerLine = static_cast<uint16_t>((width * c.bits + 7) / 8);
        bytesPerLine = static_cast<uint16_t>(bytesPerLine + bytesPerLine % 2);
        std::vector<uint8_t> raw(size_t{bytesPerLine} * c.planes * height);
        for (auto& b : raw) b = static_cast<uint8_t>(random());
        PcxHeaderFields f = LayoutHeader(c.bits, c.planes, width, height, bytesPerLine, 5);
        if (c.bits == 1) {
            // Makes entry 0 black and entry 1, bytes 3 to 5, white. The colours are then exactly
            // those that BLACKANDWHITE can hold.
            std::fill(std::begin(f.colormap), std::end(f.colormap), uint8_t{0});
            std::fill(f.colormap.begin() + 3, f.colormap.begin() + 6, uint8_t{255});
        }
        std::array<uint8_t, 768> trailer{};
        for (size_t i = 0; i < trailer.size(); ++i) {
            // i / 3 gives the three bytes of an entry one value, so entry k is (k, k, k): bytes 3,
            // 4 and 5 are all 1. Random bytes make a coloured palette.
            trailer[i] = static_cast<uint8_t>(c.grey ? i / 3 : random());
        }
        const std::vector<uint8_t> file =
            MakePcxFile(f, EncodeLines(raw, bytesPerLine * c.planes),
                        c.bits == 8 && c.planes == 1 ? &trailer : nullptr);
        WriteFileBytes(dir.File("in.pcx"), file);
        ASSERT_EQ(RunTool("load '" + dir.File("in.pcx") + "' '" + dir.File("out.pam") + "'"), 0);
        // The same input is loaded a second time as PNM, to be the reference for netpbm's own
        // conversion of the PAM.
        ASSERT_EQ(RunTool("load '" + dir.File("in.pcx") + "' '" + dir.File("out.pnm") + "'"), 0);
        const std::string pam = "'" + dir.File("out.pam") + "'";
        ASSERT_EQ(std::system(
                      ("/usr/bin/pamtopnm " + pam + " > '" + dir.File("netpbm.pnm") + "'").c_str()),
                  0);
        EXPECT_EQ(ReadFileBytes(dir.File("netpbm.pnm")), ReadFileBytes(dir.File("out.pnm")));
        ASSERT_EQ(std::system(
                      ("/usr/bin/pamfile " + pam + " > '" + dir.File("pamfile.txt") + "'").c_str()),
                  0);
        const std::vector<uint8_t> said = ReadFileBytes(dir.File("pamfile.txt"));
        // The newline after the name ends the match, so "RGB" is not satisfied by "RGB_ALPHA".
        EXPECT_NE(std::string(said.begin(), said.end())
                      .find(std::string("Tuple type: ") + c.tuple + "\n"),
                  std::string::npos)
            << std::string(said.begin(), said.end());

        ASSERT_EQ(RunTool("save '" + dir.File("out.pam") + "' '" + dir.File("back.pcx") + "'"), 0);
        // Compared as decoded colours, because the saved file may use another layout than the
        // first one.
        EXPECT_EQ(LibraryRgb(ReadFileBytes(dir.File("back.pcx"))), LibraryRgb(file));
    }
}

// An RGBA PCX file (8 bits in 4 planes) loads with its alpha: to PAM as RGB_ALPHA (pamfile
// names it, the samples are the codec's RGBA), to PNG as RGBA and to BMP as 32 bits with a
// BITMAPV4HEADER and an alpha mask (Pillow reading both with the codec's RGBA), and to PPM
// without it.
TEST(ToolLayouts, AnRgbaPcxLoadsWithItsAlpha) {
    TempDir dir;
    const uint32_t width = 7, height = 3;
    // Seven pixels in lines of 8 bytes leave one pad byte per plane, filled with noise here. It
    // must not show up in the pixels.
    const uint16_t bytesPerLine = 8;
    std::vector<uint8_t> raw(size_t{bytesPerLine} * 4 * height);
    std::mt19937 random(11);
    for (auto& b : raw) b = static_cast<uint8_t>(random());
    const PcxHeaderFields f = LayoutHeader(8, 4, width, height, bytesPerLine, 5);
    const std::vector<uint8_t> file = MakePcxFile(f, EncodeLines(raw, bytesPerLine * 4), nullptr);
    WriteFileBytes(dir.File("in.pcx"), file);
    pcx_options options{};
    options.format = PCX_FORMAT_RGBA8;
    pcx_image image;
    ASSERT_EQ(pcx_decode(file.data(), file.size(), &options, &image), PCX_OK);
    const std::vector<uint8_t> rgba(image.pixels, image.pixels + size_t{width} * height * 4);
    pcx_image_free(&image);
    // The library's RGBA is kept as a plain file so that the Pillow script can compare against it.
    WriteFileBytes(dir.File("rgba.raw"), rgba);

    ASSERT_EQ(RunTool("load '" + dir.File("in.pcx") + "' '" + dir.File("out.pam") + "'"), 0);
    const std::vector<uint8_t> pam = ReadFileBytes(dir.File("out.pam"));
    const std::string text(pam.begin(), pam.end());
    // The header is text and the samples are binary. "ENDHDR\n" is 7 bytes long, so the samples
    // start at end + 7.
    const size_t end = text.find("ENDHDR\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(text.find("TUPLTYPE RGB_ALPHA\n"), std::string::npos) << text.substr(0, end);
    EXPECT_EQ(std::vector<uint8_t>(pam.begin() + static_cast<std::ptrdiff_t>(end + 7), pam.end()),
              rgba);
    // This check is optional: without pamfile the test goes on. The pipeline's status is that of
    // grep, which is 0 when the line is found.
    if (access("/usr/bin/pamfile", X_OK) == 0) {
        EXPECT_EQ(std::system(("/usr/bin/pamfile '" + dir.File("out.pam") +
                               "' | grep -q 'Tuple type: RGB_ALPHA'")
                                  .c_str()),
                  0);
    }

    ASSERT_EQ(RunTool("load '" + dir.File("in.pcx") + "' '" + dir.File("out.bmp") + "'"), 0);
    const std::vector<uint8_t> bmp = ReadFileBytes(dir.File("out.bmp"));
    // Covers the 14-byte file header and the 108-byte info header, so the field reads below stay
    // inside the file.
    ASSERT_GE(bmp.size(), 14u + 108u);
    auto le32 = [&bmp](size_t at) {
        return uint32_t{bmp[at]} | uint32_t{bmp[at + 1]} << 8 | uint32_t{bmp[at + 2]} << 16 |
               uint32_t{bmp[at + 3]} << 24;
    };
    EXPECT_EQ(le32(14), 108u);         // BITMAPV4HEADER
    EXPECT_EQ(bmp[28], 32);            // bits
    EXPECT_EQ(le32(30), 3u);           // BI_BITFIELDS
    EXPECT_EQ(le32(54), 0x00FF0000u);  // red
    EXPECT_EQ(le32(58), 0x0000FF00u);  // green
    EXPECT_EQ(le32(62), 0x000000FFu);  // blue
    EXPECT_EQ(le32(66), 0xFF000000u);  // alpha
    EXPECT_EQ(le32(10), 14u + 108u);   // the rows right after the header
    // At 32 bits a row is a multiple of 4 bytes already, so there is no padding: 122 + 7 * 3 * 4 =
    // 206 bytes.
    EXPECT_EQ(bmp.size(), 14u + 108u + size_t{width} * height * 4);

    ASSERT_EQ(RunTool("load '" + dir.File("in.pcx") + "' '" + dir.File("out.ppm") + "'"), 0);
    std::vector<uint8_t> rgb;
    // Copies three bytes of every four, dropping alpha: the colours are expected unchanged, not
    // blended with a background.
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
    EXPECT_EQ(PpmSamples(ReadFileBytes(dir.File("out.ppm"))), rgb);

    // The result is only noted here, since the load fails in a build without libpng; the loop
    // below then leaves the PNG out.
    const bool png =
        RunTool("load '" + dir.File("in.pcx") + "' '" + dir.File("out.png") + "'") == 0;
    if (access("/usr/bin/python3", X_OK) != 0 ||
        std::system("/usr/bin/python3 -c 'import PIL.Image' 2>/dev/null") != 0) {
        GTEST_SKIP() << "Pillow for /usr/bin/python3 is not installed";
    }
    for (const char* name : {"out.bmp", "out.png"}) {
        if (std::string(name) == "out.png" && !png) continue;  // built without libpng
        SCOPED_TRACE(name);
        // The mode is tested as well as the bytes, so Pillow must have recognised the fourth
        // channel as alpha.
        const std::string compare =
            "/usr/bin/python3 -c \"import sys; from PIL import Image; "
            "im = Image.open(sys.argv[1]); "
            "sys.exit(0 if im.mode == 'RGBA' and im.tobytes() == open(sys.argv[2], 'rb').read() "
            "else 1)\" '" +
            dir.File(name) + "' '" + dir.File("rgba.raw") + "'";
        EXPECT_EQ(std::system(compare.c_str()), 0);
    }
}

// RGBA input saved with --alpha is 8 bits in 4 planes whose decode is the input's RGBA; without
// --alpha it is refused as today. A PAM file of RGB_ALPHA, and a PNG with alpha that Pillow
// writes.
TEST(ToolLayouts, RgbaInputSavedWithAlphaIsEightBitsInFourPlanes) {
    TempDir dir;
    const uint32_t width = 9, height = 3;
    std::vector<uint8_t> rgba(size_t{width} * height * 4);
    std::mt19937 random(13);
    for (auto& b : rgba) b = static_cast<uint8_t>(random());
    WriteFileBytes(dir.File("rgba.raw"), rgba);
    // The sizes are spelled out in the text and must match width and height above.
    const std::string head =
        "P7\nWIDTH 9\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> pam(head.begin(), head.end());
    pam.insert(pam.end(), rgba.begin(), rgba.end());
    WriteFileBytes(dir.File("in.pam"), pam);
    // The PAM input is tested in every run; the PNG joins it when Pillow can write one.
    std::vector<std::string> inputs = {"in.pam"};
    const std::string make =
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "Image.frombytes('RGBA', (9, 3), open(sys.argv[1], 'rb').read()).save(sys.argv[2])\" '" +
        dir.File("rgba.raw") + "' '" + dir.File("in.png") + "' 2>/dev/null";
    if (access("/usr/bin/python3", X_OK) == 0 && std::system(make.c_str()) == 0) {
        inputs.push_back("in.png");
    }
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in);
        // The random alpha values include some below 255, so the image is not fully opaque and
        // needs an explicit choice.
        EXPECT_EQ(RunTool("save '" + dir.File(in) + "' '" + dir.File("refused.pcx") + "'"), 1);
        const int saved =
            RunTool("save --alpha '" + dir.File(in) + "' '" + dir.File("out.pcx") + "'");
        if (in == "in.png" && saved != 0) continue;  // built without libpng
        ASSERT_EQ(saved, 0);
        const std::vector<uint8_t> pcx = ReadFileBytes(dir.File("out.pcx"));
        ASSERT_GE(pcx.size(), 128u);
        EXPECT_EQ(pcx[3], 8);
        EXPECT_EQ(pcx[65], 4);
        pcx_options options{};
        options.format = PCX_FORMAT_RGBA8;
        pcx_image image;
        ASSERT_EQ(pcx_decode(pcx.data(), pcx.size(), &options, &image), PCX_OK);
        // All 9 * 3 * 4 = 108 bytes must return unchanged, including the colours of pixels whose
        // alpha is low.
        EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + rgba.size()), rgba);
        pcx_image_free(&image);
    }
}

}  // namespace

#endif  // PCX_TOOL_PATH
