// Files of independent tools (netpbm, ImageMagick, Pillow) against the module: fixtures they
// made load with the pixels of their own PPM export, and, where a tool is installed, fresh
// files it writes load and files the module writes open in it with the right pixels.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "module/module_interface.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/os_support.h"
#include "tests/support/progress_log.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An RGB image: 0xRRGGBB per pixel, top row first.
struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
};

// Reads a binary PPM (P6) or PGM (P5) of maxval 255.
::testing::AssertionResult ReadPnm(const Bytes& bytes, RgbImage* out) {
    size_t at = 0;
    auto skipSpace = [&] {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (std::isspace(bytes[at]) != 0) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&] {
        skipSpace();
        int64_t n = -1;
        while (at < bytes.size() && std::isdigit(bytes[at]) != 0 && n < 1000000) {
            n = (n < 0 ? 0 : n * 10) + (bytes[at++] - '0');
        }
        return n;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '6' && bytes[1] != '5')) {
        return ::testing::AssertionFailure() << "not a binary PPM or PGM";
    }
    const int channels = bytes[1] == '6' ? 3 : 1;
    at = 2;
    const int64_t width = number(), height = number(), maxval = number();
    if (width <= 0 || height <= 0 || maxval != 255) {
        return ::testing::AssertionFailure()
               << "PNM of " << width << "x" << height << ", maxval " << maxval;
    }
    ++at;  // the single whitespace byte before the samples
    const size_t samples = static_cast<size_t>(width * height * channels);
    if (bytes.size() - at < samples) return ::testing::AssertionFailure() << "PNM too short";
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    out->pixels.clear();
    for (size_t i = 0; i < samples; i += channels) {
        const uint8_t* s = &bytes[at + i];
        out->pixels.push_back(channels == 3 ? uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2]
                                            : uint32_t{s[0]} * 0x010101u);
    }
    return ::testing::AssertionSuccess();
}

Bytes PpmOf(const RgbImage& image) {
    const std::string head =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    Bytes out(head.begin(), head.end());
    for (uint32_t v : image.pixels) {
        out.push_back(static_cast<uint8_t>(v >> 16));
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// How the module's picture is compared with a tool's RGB image: colour for colour, or, for
// 1-bit files whose two-entry map a tool replaces with black and white of its own, as the
// same split of the pixels into two colours.
enum class Match { kColours, kPartition };

::testing::AssertionResult SameImage(const Picture& picture, const RgbImage& tool, Match match) {
    if (picture.width != tool.width || picture.height != tool.height) {
        return ::testing::AssertionFailure() << "module " << picture.width << "x" << picture.height
                                             << ", tool " << tool.width << "x" << tool.height;
    }
    std::map<uint32_t, uint32_t> toolColourOf;  // colour index -> tool colour
    std::map<uint32_t, uint32_t> indexOf;       // tool colour -> colour index
    for (size_t i = 0; i < tool.pixels.size(); ++i) {
        const uint32_t x = static_cast<uint32_t>(i % tool.width);
        const uint32_t y = static_cast<uint32_t>(i / tool.width);
        if (match == Match::kColours) {
            if (RgbAt(picture, i) != tool.pixels[i]) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << "," << y << "): module " << HexValue(RgbAt(picture, i))
                       << ", tool " << HexValue(tool.pixels[i]);
            }
            continue;
        }
        const uint32_t index = picture.pixels[i];
        const auto a = toolColourOf.emplace(index, tool.pixels[i]).first;
        const auto b = indexOf.emplace(tool.pixels[i], index).first;
        if (a->second != tool.pixels[i] || b->second != index) {
            return ::testing::AssertionFailure()
                   << "pixel (" << x << "," << y << "): index " << index << " shown as "
                   << HexValue(tool.pixels[i]) << " by the tool";
        }
    }
    return ::testing::AssertionSuccess();
}

// Loads a file through the entry point; *picture receives the bitmap.
void LoadWithModule(const std::string& path, Picture* picture) {
    const ResourceSnapshot before = TakeResourceSnapshot();
    ProgressLog log;
    HGLOBAL block = _TQPcxFileLoad(RefOf(path), log.Target(), 0, 0, 0);
    EXPECT_EQ(GetErrorStatus(), STATUS_OK);
    EXPECT_TRUE(NothingHeldSince(before, block != nullptr ? 1 : 0));
    ASSERT_NE(block, nullptr) << path;
    EXPECT_TRUE(ReadBitmapBlock(block, picture));
    GlobalFree(block);
}

// The layout a PCX file states: bits per plane and planes.
std::pair<int, int> LayoutOf(const Bytes& file) {
    return file.size() < 128 ? std::pair<int, int>{0, 0} : std::pair<int, int>{file[3], file[65]};
}

struct FixtureCase {
    const char* name;  // tests/fixtures/<name>.pcx and the tool's export <name>.ppm
    int bits, planes;
    Match match;
};

TEST(Interop, FixturesLoadWithThePixelsOfTheToolsOwnExport) {
    const FixtureCase cases[] = {
        {"netpbm_1bit_1x1", 1, 1, Match::kColours},
        {"netpbm_1bit_10x2", 1, 1, Match::kColours},
        {"netpbm_planes4_1x4", 1, 4, Match::kColours},
        {"netpbm_packed4_4x1", 4, 1, Match::kColours},
        {"netpbm_8bit_8x1", 8, 1, Match::kColours},
        {"netpbm_24bit_8x3", 8, 3, Match::kColours},
        {"netpbm_24bit_xpos100_3x2", 8, 3, Match::kColours},
        {"pillow_rgb_4x2", 8, 3, Match::kColours},
        {"pillow_palette_5x1", 8, 1, Match::kColours},
        // Pillow's map gives both entries black; Pillow shows the file black and white.
        {"pillow_1bit_5x2", 1, 1, Match::kPartition},
        {"imagemagick_palette_5x2", 8, 1, Match::kColours},
        {"imagemagick_rgb_5x2", 8, 3, Match::kColours},
    };
    const std::string dir = std::string(PCX_SOURCE_DIR) + "/tests/fixtures/";
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pcx = dir + c.name + ".pcx";
        ASSERT_TRUE(FileExists(pcx));
        EXPECT_EQ(LayoutOf(ReadFileBytes(pcx)), (std::pair<int, int>{c.bits, c.planes}));
        RgbImage expected;
        ASSERT_TRUE(ReadPnm(ReadFileBytes(dir + c.name + ".ppm"), &expected));
        Picture loaded;
        LoadWithModule(pcx, &loaded);
        EXPECT_TRUE(SameImage(loaded, expected, c.match));
    }
}

// --- Tools at run time ---------------------------------------------------------------------

bool Executable(const char* path) {
    return CanRunProgram(path);
}

// Why a tool's test is skipped: the tool is missing, or no Linux tool can run here.
const char* SkipReason(const char* missing) {
    const char* unavailable = LinuxToolsUnavailable();
    return unavailable != nullptr ? unavailable : missing;
}

// Runs a shell command with its output discarded (a redirection inside it still applies).
bool RunQuietly(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

bool HaveNetpbm() {
    return Executable("/usr/bin/ppmtopcx") && Executable("/usr/bin/pcxtoppm");
}

// /usr/bin/convert itself: another convert on PATH may be something else.
bool HaveImageMagick() {
    return Executable("/usr/bin/convert");
}

// The system python, which has Debian's Pillow; the python on PATH may not.
bool HavePillow() {
    return Executable("/usr/bin/python3") && RunQuietly("/usr/bin/python3 -c 'import PIL.Image'");
}

// Each tool's own export of a PCX file to PPM.
bool NetpbmExport(const std::string& pcx, const std::string& ppm) {
    return std::system(("/usr/bin/pcxtoppm '" + pcx + "' > '" + ppm + "' 2>/dev/null").c_str()) ==
           0;
}

bool ImageMagickExport(const std::string& pcx, const std::string& ppm) {
    return RunQuietly("/usr/bin/convert '" + pcx + "' -depth 8 'PPM:" + ppm + "'");
}

bool PillowExport(const std::string& pcx, const std::string& ppm) {
    return RunQuietly(
        "/usr/bin/python3 -c 'import sys; from PIL import Image; "
        "Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"PPM\")' '" +
        pcx + "' '" + ppm + "'");
}

using Export = bool (*)(const std::string&, const std::string&);

// A random image whose pixels take colours from the palette (any colour when it is empty).
RgbImage RandomRgb(int32_t width, int32_t height, const std::vector<uint32_t>& palette,
                   uint32_t seed) {
    std::mt19937 rng(seed);
    RgbImage image{width, height, {}};
    for (int32_t i = 0; i < width * height; ++i) {
        image.pixels.push_back(palette.empty() ? static_cast<uint32_t>(rng() & 0xFFFFFF)
                                               : palette[rng() % palette.size()]);
    }
    return image;
}

std::vector<uint32_t> RandomPalette(uint32_t colours, uint32_t seed) {
    std::mt19937 rng(seed);
    std::set<uint32_t> distinct;
    while (distinct.size() < colours) distinct.insert(static_cast<uint32_t>(rng() & 0xFFFFFF));
    return std::vector<uint32_t>(distinct.begin(), distinct.end());
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// A way a tool writes a PCX file, and the layout it must give. The command gets the source
// PPM, a PPM of the source's palette (one pixel per colour) and the PCX to write.
struct Writer {
    const char* name;
    std::string command;  // with {in}, {palette} and {out} in it
    uint32_t colours;     // colours of the source's palette; 0: any colours
    int bits, planes;
};

std::string Expand(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [key, value] : values) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
            text.replace(at, key.size(), Quoted(value));
            at += value.size() + 2;
        }
    }
    return text;
}

using Sizes = std::vector<std::array<int32_t, 2>>;  // width, height

const Sizes kSizes = {{1, 1}, {7, 3}, {9, 1}, {16, 2}, {33, 3}};
// Pillow 9.4 misreads 24-bit files 1 or 3 pixels wide, its own among them (netpbm and
// ImageMagick read the same files right).
const Sizes kPillowSizes = {{2, 1}, {7, 3}, {9, 1}, {16, 2}, {33, 3}};

// Writes each size through each writer, checks the layout, loads with the module and compares
// with the tool's export of the same file.
void ToolFilesLoad(const std::vector<Writer>& writers, Export exportPpm,
                   const Sizes& sizes = kSizes) {
    TempDir dir;
    const std::map<std::string, std::string> paths = {{"{in}", dir.File("source.ppm")},
                                                      {"{palette}", dir.File("palette.ppm")},
                                                      {"{out}", dir.File("tool.pcx")}};
    const std::string back = dir.File("export.ppm");
    uint32_t seed = 1;
    for (const Writer& w : writers) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << w.name << ", " << size[0] << "x" << size[1]);
            const std::vector<uint32_t> palette = RandomPalette(w.colours, seed);
            WriteFileBytes(paths.at("{in}"), PpmOf(RandomRgb(size[0], size[1], palette, seed)));
            WriteFileBytes(
                paths.at("{palette}"),
                PpmOf(RgbImage{static_cast<int32_t>(std::max<size_t>(palette.size(), 1)), 1,
                               palette.empty() ? std::vector<uint32_t>{0} : palette}));
            ++seed;
            const std::string& pcx = paths.at("{out}");
            ASSERT_TRUE(RunQuietly(Expand(w.command, paths)));
            EXPECT_EQ(LayoutOf(ReadFileBytes(pcx)), (std::pair<int, int>{w.bits, w.planes}));
            ASSERT_TRUE(exportPpm(pcx, back));
            RgbImage expected;
            ASSERT_TRUE(ReadPnm(ReadFileBytes(back), &expected));
            Picture loaded;
            LoadWithModule(pcx, &loaded);
            EXPECT_TRUE(SameImage(loaded, expected, Match::kColours));
        }
    }
}

// Saves random bitmaps of the given depths with the module and compares the tool's export of
// each file with the bitmap. oneBit says how the tool shows 1-bit files.
void ModuleFilesOpen(const std::vector<int32_t>& depths, Export exportPpm, Match oneBit,
                     const Sizes& sizes = kSizes) {
    TempDir dir;
    const std::string pcx = dir.File("module.pcx");
    const std::string back = dir.File("export.ppm");
    uint32_t seed = 100;
    for (int32_t bits : depths) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << size[0] << "x" << size[1]);
            const Picture picture = RandomPicture(size[0], size[1], bits, seed++);
            HGLOBAL block = MakeBitmapBlock(picture);
            const ResourceSnapshot before = TakeResourceSnapshot();
            ProgressLog log;
            EXPECT_EQ(_TQPcxFileSave(RefOf(pcx), block, log.Target(), 0, 0, 0), 1);
            EXPECT_TRUE(NothingHeldSince(before));
            GlobalFree(block);
            ASSERT_TRUE(exportPpm(pcx, back));
            RgbImage shown;
            ASSERT_TRUE(ReadPnm(ReadFileBytes(back), &shown));
            EXPECT_TRUE(SameImage(picture, shown, bits == 1 ? oneBit : Match::kColours));
        }
    }
}

TEST(Interop, NetpbmFilesLoad) {
    if (!HaveNetpbm()) GTEST_SKIP() << SkipReason("netpbm (ppmtopcx, pcxtoppm) is not installed");
    const std::vector<Writer> writers = {
        {"1 bit, 1 plane", "/usr/bin/ppmtopcx -planes=1 {in} > {out}", 2, 1, 1},
        {"1 bit, 4 planes", "/usr/bin/ppmtopcx -planes=4 -palette={palette} {in} > {out}", 16, 1,
         4},
        {"4 bits packed", "/usr/bin/ppmtopcx -packed -palette={palette} {in} > {out}", 16, 4, 1},
        {"8 bits, 16 colours", "/usr/bin/ppmtopcx -8bit {in} > {out}", 16, 8, 1},
        {"8 bits, 200 colours", "/usr/bin/ppmtopcx -8bit {in} > {out}", 200, 8, 1},
        {"24 bits", "/usr/bin/ppmtopcx -24bit {in} > {out}", 0, 8, 3},
        {"24 bits at x 100, y 7", "/usr/bin/ppmtopcx -24bit -xpos=100 -ypos=7 {in} > {out}", 0, 8,
         3},
    };
    ToolFilesLoad(writers, NetpbmExport);
}

TEST(Interop, ImageMagickFilesLoad) {
    if (!HaveImageMagick())
        GTEST_SKIP() << SkipReason("ImageMagick (/usr/bin/convert) is not installed");
    const std::vector<Writer> writers = {
        {"palette", "/usr/bin/convert {in} -type palette PCX:{out}", 200, 8, 1},
        {"true colour", "/usr/bin/convert {in} -type truecolor PCX:{out}", 0, 8, 3},
    };
    ToolFilesLoad(writers, ImageMagickExport);
}

TEST(Interop, PillowFilesLoad) {
    if (!HavePillow()) GTEST_SKIP() << SkipReason("Pillow for /usr/bin/python3 is not installed");
    const std::string save =
        "/usr/bin/python3 -c 'import sys; from PIL import Image; "
        "Image.open(sys.argv[1]).convert(sys.argv[2]).save(sys.argv[3], \"PCX\")' {in} ";
    const std::vector<Writer> writers = {
        {"mode P", save + "P {out}", 200, 8, 1},
        {"mode L", save + "L {out}", 0, 8, 1},
        {"mode RGB", save + "RGB {out}", 0, 8, 3},
    };
    ToolFilesLoad(writers, PillowExport, kPillowSizes);
}

// Pillow's 1-bit files map both colours to black (see the fixtures' README); their pixels
// still split as Pillow shows them.
TEST(Interop, PillowOneBitFilesKeepTheirPixels) {
    if (!HavePillow()) GTEST_SKIP() << SkipReason("Pillow for /usr/bin/python3 is not installed");
    TempDir dir;
    const std::string in = dir.File("source.ppm");
    const std::string pcx = dir.File("tool.pcx");
    const std::string back = dir.File("export.ppm");
    uint32_t seed = 40;
    for (const auto& size : kSizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        WriteFileBytes(in, PpmOf(RandomRgb(size[0], size[1], {0x000000, 0xFFFFFF}, seed++)));
        ASSERT_TRUE(
            RunQuietly("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                       "Image.open(sys.argv[1]).convert(\"1\").save(sys.argv[2], \"PCX\")' " +
                       Quoted(in) + " " + Quoted(pcx)));
        EXPECT_EQ(LayoutOf(ReadFileBytes(pcx)), (std::pair<int, int>{1, 1}));
        ASSERT_TRUE(PillowExport(pcx, back));
        RgbImage expected;
        ASSERT_TRUE(ReadPnm(ReadFileBytes(back), &expected));
        Picture loaded;
        LoadWithModule(pcx, &loaded);
        EXPECT_TRUE(SameImage(loaded, expected, Match::kPartition));
    }
}

TEST(Interop, ModuleFilesOpenInNetpbm) {
    if (!HaveNetpbm()) GTEST_SKIP() << SkipReason("netpbm (pcxtoppm) is not installed");
    ModuleFilesOpen({1, 4, 8, 24}, NetpbmExport, Match::kColours);
}

// ImageMagick shows 1-bit files in black and white whatever their colour map says.
TEST(Interop, ModuleFilesOpenInImageMagick) {
    if (!HaveImageMagick())
        GTEST_SKIP() << SkipReason("ImageMagick (/usr/bin/convert) is not installed");
    ModuleFilesOpen({1, 4, 8, 24}, ImageMagickExport, Match::kPartition);
}

// Pillow reads no 4-bit packed files at all, and shows 1-bit files in black and white.
TEST(Interop, ModuleFilesOpenInPillow) {
    if (!HavePillow()) GTEST_SKIP() << SkipReason("Pillow for /usr/bin/python3 is not installed");
    ModuleFilesOpen({1, 8, 24}, PillowExport, Match::kPartition, kPillowSizes);
}

}  // namespace
