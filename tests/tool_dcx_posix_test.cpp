// The pcx tool and DCX files: `pcx dcx` from inputs of several formats and depths, `pcx info`
// one description per page, `pcx load` every page or --page N, a bad table refused naming the
// page with nothing written; and damaged PCX files loaded with a warning, or refused with
// --strict.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "tests/support/layout_files.h"
#include "tests/support/temp_dir.h"

#ifdef PCX_TOOL_PATH

namespace {

// Each test builds its inputs in a fresh TempDir, runs the tool through a shell, and compares the
// files it wrote with pixels taken another way: from the fixtures, from the library, or from a
// small BMP reader kept here. ToolRun carries the exit status and both captured streams, so a
// failed check can print what the tool said. The pixel helpers return top-down RGB bytes, which
// lets files of different depths be compared directly. They return an empty vector when a file
// cannot be read.
struct ToolRun {
    int status;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shell splits args, so callers quote each path themselves. Both streams go to fixed names in
// dir, and the next call overwrites them; the returned strings are copies and stay valid.
ToolRun Tool(const TempDir& dir, const std::string& args) {
    const std::string out = dir.File("stdout"), err = dir.File("stderr");
    const int status = std::system(
        (std::string(PCX_TOOL_PATH) + " " + args + " >'" + out + "' 2>'" + err + "'").c_str());
    // A status of -1 means that the shell did not exit normally, which keeps it apart from the
    // tool's own codes 0 and 1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

// A binary PPM of width x height whose pixels follow a pattern.
std::vector<uint8_t> Ppm(uint32_t width, uint32_t height) {
    const std::string head =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    // The cast keeps the low 8 bits, so the samples start 5, 34, 63 and wrap past 255. A 7 x 3
    // picture has 63 of them.
    for (uint32_t i = 0; i < width * height * 3; ++i) bytes.push_back(uint8_t(i * 29 + 5));
    return bytes;
}

// The RGB pixels of a PCX or DCX page, by the library.
std::vector<uint8_t> RgbOfPage(const std::vector<uint8_t>& file, uint32_t page) {
    pcx_options options{};
    options.format = PCX_FORMAT_RGB8;
    pcx_image image;
    // Single PCX files have no page number, so page matters just for DCX input. Pages count from 0
    // here, while the tool counts from 1.
    const int decoded = pcx_is_dcx(file.data(), file.size())
                            ? pcx_dcx_decode(file.data(), file.size(), page, &options, &image)
                            : pcx_decode(file.data(), file.size(), &options, &image);
    if (decoded != PCX_OK) return {};
    // The pixels are copied before the image is freed, as rows of width * 3 bytes with no gap
    // between them.
    std::vector<uint8_t> rgb(image.pixels, image.pixels + size_t{image.width} * image.height * 3);
    pcx_image_free(&image);
    return rgb;
}

// The RGB pixels of a 24-bit bottom-up BMP the tool wrote.
std::vector<uint8_t> RgbOfBmp(const std::vector<uint8_t>& bmp) {
    // 54 bytes are the 14-byte file header and the 40-byte info header; the fields read below lie
    // inside them.
    if (bmp.size() < 54) return {};
    // Reads a little-endian 32-bit field. The top byte is widened to unsigned before its shift,
    // since shifting it as an int could reach the sign bit.
    auto word = [&](size_t at) {
        return uint32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 |
                        uint32_t(bmp[at + 3]) << 24);
    };
    const uint32_t offset = word(10), width = word(18), height = word(22), bits = bmp[28];
    // BMP rows are padded to 4 bytes: 13 pixels at 4 bits are 52 bits, giving 8 bytes, and 7
    // pixels at 24 bits are 21 bytes, giving 24.
    const size_t rowBytes = (size_t{width} * bits + 31) / 32 * 4;
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are stored bottom-up, so the top row, y = 0, is the last one in the file.
        const uint8_t* row = bmp.data() + offset + (height - 1 - y) * rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t index = 0;
            const uint8_t* colour = nullptr;
            if (bits == 24) {
                colour = row + 3 * x;
            } else {
                // The leftmost pixel sits in the highest bits: at 4 bits an even x takes the high
                // nibble, and at 1 bit x = 0 takes bit 7. The shift is applied before the mask.
                index = bits == 8   ? row[x]
                        : bits == 4 ? row[x / 2] >> (x % 2 ? 0 : 4) & 15
                                    : row[x / 8] >> (7 - x % 8) & 1;
                // The colour table follows the headers with 4 bytes per entry, in the order blue,
                // green, red, reserved. The insert below turns that order into RGB.
                colour = bmp.data() + 54 + 4 * index;
            }
            rgb.insert(rgb.end(), {colour[2], colour[1], colour[0]});
        }
    }
    return rgb;
}

TEST(ToolDcx, BuildDescribeAndLoadEveryPage) {
    TempDir dir;
    const LayoutFile planar = MakeLayoutFile(1, 4, 13, 5, 1);
    const LayoutFile grey = MakeLayoutFile(8, 1, 9, 4, 2);
    WriteFileBytes(dir.File("a.pcx"), planar.bytes);
    WriteFileBytes(dir.File("b.pcx"), grey.bytes);
    WriteFileBytes(dir.File("c.ppm"), Ppm(7, 3));
    const ToolRun built =
        Tool(dir, "dcx '" + dir.File("all.dcx") + "' '" + dir.File("a.pcx") + "' '" +
                      dir.File("b.pcx") + "' '" + dir.File("c.ppm") + "'");
    ASSERT_EQ(built.status, 0) << built.err;
    const std::vector<uint8_t> dcx = ReadFileBytes(dir.File("all.dcx"));
    uint32_t pages = 0;
    ASSERT_EQ(pcx_dcx_pages(dcx.data(), dcx.size(), &pages, nullptr), PCX_OK);
    // The page checks that follow use indices 0 to 2, so the test stops here on any other count.
    ASSERT_EQ(pages, 3u);
    // Page for page, the pixels of the inputs; the depths differ.
    EXPECT_EQ(RgbOfPage(dcx, 0), planar.rgb);
    EXPECT_EQ(RgbOfPage(dcx, 1), grey.rgb);
    const std::vector<uint8_t> ppm = Ppm(7, 3);
    // The last 7 * 3 * 3 = 63 bytes are the samples, so the PPM header is skipped without parsing
    // it.
    EXPECT_EQ(RgbOfPage(dcx, 2), std::vector<uint8_t>(ppm.end() - 7 * 3 * 3, ppm.end()));

    const ToolRun info = Tool(dir, "info '" + dir.File("all.dcx") + "'");
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Pages: 3\nPage: 1\nBitCount: 4\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Page: 3\nBitCount: 24\n"), std::string::npos) << info.out;
    // Page 1 has 13 pixels in 1-bit planes, which need 2 bytes per plane line.
    EXPECT_NE(info.out.find("Planes: 4\nBytesPerLine: 2\n"), std::string::npos) << info.out;
    const ToolRun json = Tool(dir, "info --json '" + dir.File("all.dcx") + "'");
    EXPECT_EQ(json.status, 0);
    size_t lines = 0;
    // Stepping at past each match lets the search move on. The quote closing the key keeps a
    // "Pages" member from being counted.
    for (size_t at = 0; (at = json.out.find("\"Page\": ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 3u) << json.out;

    const ToolRun loaded =
        Tool(dir, "load '" + dir.File("all.dcx") + "' '" + dir.File("page.bmp") + "'");
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    for (uint32_t p = 0; p < 3; ++p) {
        // When every page is loaded, the page number, from 1, goes before the extension: page.bmp
        // becomes page-1.bmp to page-3.bmp.
        const std::string bmp = dir.File("page-" + std::to_string(p + 1) + ".bmp");
        EXPECT_EQ(RgbOfBmp(ReadFileBytes(bmp)), RgbOfPage(dcx, p)) << bmp;
    }
    const ToolRun one =
        Tool(dir, "load --page 2 '" + dir.File("all.dcx") + "' '" + dir.File("two.bmp") + "'");
    ASSERT_EQ(one.status, 0) << one.err;
    // With --page the output name is used exactly as given, without a number.
    EXPECT_EQ(RgbOfBmp(ReadFileBytes(dir.File("two.bmp"))), grey.rgb);
    const ToolRun beyond =
        Tool(dir, "load --page 4 '" + dir.File("all.dcx") + "' '" + dir.File("four.bmp") + "'");
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("no page 4 (the file has 3)"), std::string::npos) << beyond.err;
}

// A page whose 1-bit palette is one colour loads black and white, and says so.
TEST(ToolDcx, OneColourBitPaletteIsShownBlackAndWhiteWithAWarning) {
    TempDir dir;
    std::vector<uint8_t> indices = {0, 1, 1, 0, 1, 0, 0, 1};
    // Zero-initialising the image leaves its whole palette black, which is what makes the two
    // entries equal.
    pcx_image image{};
    image.width = 8, image.height = 1, image.format = PCX_FORMAT_INDEX, image.stride = 8;
    image.pixels = indices.data(), image.palette_entries = 2;  // both entries black
    pcx_encode_options options{};
    // One bit in one plane is asked for explicitly, so that the page really carries a two-entry
    // palette.
    options.bits_per_plane = 1;
    options.planes = 1;
    unsigned char* bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(pcx_dcx_encode_memory(&image, 1, &options, &bytes, &size), PCX_OK);
    WriteFileBytes(dir.File("bw.dcx"), std::vector<uint8_t>(bytes, bytes + size));
    pcx_free(bytes);
    const ToolRun run = Tool(dir, "load '" + dir.File("bw.dcx") + "' '" + dir.File("bw.bmp") + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.err.find(dir.File("bw.dcx") +
                     ", page 1: warning: the two colours of the 1-bit palette are one colour"),
        std::string::npos)
        << run.err;
    std::vector<uint8_t> expected;
    // Index 0 is expected as black and index 1 as 255, 255, 255. Following the stored palette
    // would make all eight pixels black and lose the picture.
    for (uint8_t i : indices) expected.insert(expected.end(), 3, uint8_t(i * 255));
    // A DCX file with a single page still gets a numbered output name.
    EXPECT_EQ(RgbOfBmp(ReadFileBytes(dir.File("bw-1.bmp"))), expected);
}

TEST(ToolDcx, BadTableIsRefusedNamingThePageAndWritesNothing) {
    TempDir dir;
    // Two pages from the library, then page 2's offset put past the end.
    std::vector<uint8_t> indices(8 * 2, 1);
    pcx_image images[2] = {};
    for (pcx_image& image : images) {
        image.width = 8, image.height = 2, image.format = PCX_FORMAT_INDEX, image.stride = 8;
        // Both pages borrow the same index buffer, which has to outlive the encode call.
        image.pixels = indices.data(), image.palette_entries = 2;
    }
    unsigned char* bytes = nullptr;
    size_t size = 0;
    ASSERT_EQ(pcx_dcx_encode_memory(images, 2, nullptr, &bytes, &size), PCX_OK);
    std::vector<uint8_t> dcx(bytes, bytes + size);
    pcx_free(bytes);
    // The offset table starts after a 4-byte signature, so page 2's entry is bytes 8 to 11,
    // little-endian. 0x0F4240 is 1000000; byte 11 is already 0 because the real offset is small.
    dcx.at(8) = 0x40, dcx.at(9) = 0x42, dcx.at(10) = 0x0F;  // 1000000
    WriteFileBytes(dir.File("bad.dcx"), dcx);
    const ToolRun run =
        Tool(dir, "load '" + dir.File("bad.dcx") + "' '" + dir.File("out.bmp") + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("(page 2)"), std::string::npos) << run.err;
    // Page 1's own entry is intact, yet it must not be written either: a bad table refuses the
    // whole file.
    EXPECT_FALSE(FileExists(dir.File("out-1.bmp")));
    EXPECT_FALSE(FileExists(dir.File("out-2.bmp")));
}

TEST(ToolDcx, DamagedFilesWarnOrAreRefusedWithStrict) {
    TempDir dir;
    const LayoutFile whole = MakeLayoutFile(8, 3, 40, 30, 4);
    // Keeps the 128-byte header and half of the encoded data, so the header still promises rows
    // that the data does not reach.
    WriteFileBytes(dir.File("cut.pcx"),
                   std::vector<uint8_t>(whole.bytes.begin(), whole.bytes.begin() + 128 +
                                                                 (whole.bytes.size() - 128) / 2));
    const ToolRun warned =
        Tool(dir, "load '" + dir.File("cut.pcx") + "' '" + dir.File("a.bmp") + "'");
    EXPECT_EQ(warned.status, 0) << warned.err;
    // The row number is left out of the match, since it depends on where the encoded data happens
    // to be cut.
    EXPECT_NE(warned.err.find(dir.File("cut.pcx") + ": warning: damaged: the data ends in row "),
              std::string::npos)
        << warned.err;
    EXPECT_TRUE(FileExists(dir.File("a.bmp")));
    const ToolRun strict =
        Tool(dir, "load --strict '" + dir.File("cut.pcx") + "' '" + dir.File("b.bmp") + "'");
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("refused with --strict"), std::string::npos) << strict.err;
    // The same input gave a picture above; with --strict the damage must leave no output at all.
    EXPECT_FALSE(FileExists(dir.File("b.bmp")));
}

}  // namespace

#endif  // PCX_TOOL_PATH
