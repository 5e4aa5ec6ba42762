// Independent readers as black boxes: files of every layout the library writes, at several
// widths, opened by Pillow, netpbm, ImageMagick, GraphicsMagick and SDL_image where the README's
// table says they read them correctly, with the image's pixels. A reader that is not installed
// is skipped.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pcx/pcx.h"
#include "tests/support/temp_dir.h"

namespace {

// Encodes generated images with pcx_encode_memory and checks that outside programs decode the
// files to the same pixels. For each layout and width, WriteLayout writes one file and returns the
// RGBA it stands for; every installed peer whose reads predicate accepts that pair then turns the
// file into RGBA through its Reader, and the two buffers are compared pixel by pixel. Readers run
// as shell commands and hand their results over through files in one shared TempDir, so each round
// overwrites the files of the one before.
struct Layout {
    // Bits per plane, then planes. The same text names the file and is what the reads predicates
    // compare with, so a renamed layout must be renamed there too.
    const char* name;
    int format;  // of the image encoded: INDEX, RGB8 or RGBA8
    // Palette size and the modulus that keeps indices in range; 0 for the direct-colour formats,
    // which never use it as a modulus.
    uint32_t entries;
    uint8_t bits, planes;
};
// For indexed rows entries is 2 to the power bits * planes: 1x3 gives 8, 4x1 gives 16.
const Layout kWritten[] = {
    {"1x1", PCX_FORMAT_INDEX, 2, 1, 1},  {"1x2", PCX_FORMAT_INDEX, 4, 1, 2},
    {"1x3", PCX_FORMAT_INDEX, 8, 1, 3},  {"1x4", PCX_FORMAT_INDEX, 16, 1, 4},
    {"4x1", PCX_FORMAT_INDEX, 16, 4, 1}, {"8x1", PCX_FORMAT_INDEX, 256, 8, 1},
    {"8x3", PCX_FORMAT_RGB8, 0, 8, 3},   {"8x4", PCX_FORMAT_RGBA8, 0, 8, 4},
};
// In a 1-bit plane these take 1, 2, 2, 3 and 5 bytes a row, so odd and even row sizes occur, with
// and without a partly used last byte.
const uint32_t kWidths[] = {7, 13, 16, 24, 33};
constexpr uint32_t kHeight = 5;

// Writes the layout at width into path; returns the image's red, green, blue, alpha.
std::vector<uint8_t> WriteLayout(const Layout& l, uint32_t width, const std::string& path) {
    const uint32_t channels = l.format == PCX_FORMAT_RGB8    ? 3
                              : l.format == PCX_FORMAT_RGBA8 ? 4
                                                             : 1;
    std::vector<uint8_t> pixels(size_t{width} * kHeight * channels);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The i / width term shifts the pattern by one more on each row. At width 7 with 16
        // entries, pixel 8 is (56 + 1) % 16 = 9. Direct-colour bytes simply wrap at 256: byte 7 is
        // 270, stored as 14.
        pixels[i] = channels == 1 ? uint8_t((i * 7 + i / width) % l.entries) : uint8_t(i * 37 + 11);
    }
    pcx_image image{};
    image.width = width;
    image.height = kHeight;
    image.format = l.format;
    image.stride = size_t{width} * channels;
    image.pixels = pixels.data();
    image.palette_entries = l.entries;
    for (size_t i = 0; i < sizeof image.palette; ++i) image.palette[i] = uint8_t(i * 53 + 17);
    if (l.entries == 2) {
        // Black and white, which every reader but one shows as such.
        std::memset(image.palette, 0, 3);
        std::memset(image.palette + 3, 255, 3);
    }
    pcx_encode_options options{};
    options.bits_per_plane = l.bits;
    options.planes = l.planes;
    unsigned char* bytes = nullptr;
    size_t size = 0;
    // EXPECT rather than ASSERT, because gtest's fatal macros return without a value and so cannot
    // be used in a function that returns one.
    EXPECT_EQ(pcx_encode_memory(&image, &options, &bytes, &size), PCX_OK);
    WriteFileBytes(path, std::vector<uint8_t>(bytes, bytes + size));
    pcx_free(bytes);
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < size_t{width} * kHeight; ++i) {
        // Alpha stays 255 for indexed and RGB images; only a four-channel copy below replaces it.
        uint8_t px[4] = {0, 0, 0, 255};
        if (channels == 1) {
            std::memcpy(px, image.palette + 3 * pixels[i], 3);
        } else {
            std::memcpy(px, &pixels[i * channels], channels);
        }
        rgba.insert(rgba.end(), px, px + 4);
    }
    return rgba;
}

bool Executable(const char* path) {
    return access(path, X_OK) == 0;
}

// Only a normal exit with code 0 counts. A shell that could not start, a command killed by a
// signal and a command not found all give false.
bool RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a reader made of a file: red, green, blue, alpha per pixel; empty when it failed.
using Reader = std::function<std::vector<uint8_t>(const std::string& pcx, const TempDir& dir)>;

// A Python reader (Pillow, or SDL_image through ctypes) writing raw RGBA to argv[2].
const char kPillow[] =
    "import sys\n"
    "from PIL import Image\n"
    "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\n";
// The pointer restypes matter: ctypes assumes int results, which would cut 64-bit pointers short.
// Surface describes just the leading fields that are needed, and rows are copied one at a time
// because pitch may be larger than 4 * w.
const char kSdl[] =
    "import ctypes, sys\n"
    "sdl = ctypes.CDLL('libSDL2-2.0.so.0'); img = ctypes.CDLL('libSDL2_image-2.0.so.0')\n"
    "img.IMG_Load.restype = ctypes.c_void_p; img.IMG_Load.argtypes = [ctypes.c_char_p]\n"
    "sdl.SDL_ConvertSurfaceFormat.restype = ctypes.c_void_p\n"
    "sdl.SDL_ConvertSurfaceFormat.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32]\n"
    "class Surface(ctypes.Structure):\n"
    "    _fields_ = [('flags', ctypes.c_uint32), ('format', ctypes.c_void_p), ('w', "
    "ctypes.c_int),\n"
    "                ('h', ctypes.c_int), ('pitch', ctypes.c_int), ('pixels', ctypes.c_void_p)]\n"
    "s = img.IMG_Load(sys.argv[1].encode())\n"
    "if not s: sys.exit(1)\n"
    "c = Surface.from_address(sdl.SDL_ConvertSurfaceFormat(s, 0x16762004, 0))  # RGBA32\n"
    "open(sys.argv[2], 'wb').write(b''.join(ctypes.string_at(c.pixels + y * c.pitch, 4 * c.w)\n"
    "                                       for y in range(c.h)))\n";

Reader PythonReader(const char* program, const std::string& script) {
    return [program, script](const std::string& pcx, const TempDir& dir) {
        const std::string code = dir.File("reader.py"), out = dir.File("out.rgba");
        WriteFileBytes(code, std::vector<uint8_t>(script.begin(), script.end()));
        if (!RunCommand(std::string(program) + " '" + code + "' '" + pcx + "' '" + out +
                        "' 2>/dev/null")) {
            return std::vector<uint8_t>{};
        }
        return ReadFileBytes(out);
    };
}

// ImageMagick's or GraphicsMagick's convert, to raw RGBA.
Reader MagickReader(const std::string& convert) {
    // The command goes in unquoted because it may carry an argument, as "/usr/bin/gm convert"
    // does. A depth of 8 gives one byte per sample, as the comparison expects.
    return [convert](const std::string& pcx, const TempDir& dir) {
        const std::string out = dir.File("out.rgba");
        if (!RunCommand(convert + " '" + pcx + "' -depth 8 'rgba:" + out + "' 2>/dev/null"))
            return std::vector<uint8_t>{};
        return ReadFileBytes(out);
    };
}

// netpbm's pcxtoppm: binary PPM, alpha 255.
std::vector<uint8_t> NetpbmRead(const std::string& pcx, const TempDir& dir) {
    const std::string out = dir.File("out.ppm");
    if (!RunCommand("/usr/bin/pcxtoppm '" + pcx + "' > '" + out + "' 2>/dev/null")) return {};
    const std::vector<uint8_t> ppm = ReadFileBytes(out);
    // "P6\n<w> <h>\n255\n" then the samples.
    size_t at = 0;
    // Stops just past the third newline, so a sample byte that happens to be 10 is not taken for
    // header. With "P6\n7 5\n255\n" at ends as 11.
    for (int lines = 0; lines < 3 && at < ppm.size(); ++at) lines += ppm[at] == '\n';
    std::vector<uint8_t> rgba;
    // An incomplete last triple is dropped, so truncated output comes back short and fails the
    // size comparison.
    for (; at + 3 <= ppm.size(); at += 3)
        rgba.insert(rgba.end(), {ppm[at], ppm[at + 1], ppm[at + 2], 255});
    return rgba;
}

// The README's table: where a reader gives the right pixels (alpha too, where it has it).
struct Peer {
    const char* name;
    bool installed;
    Reader read;
    // False limits the comparison to red, green and blue, so the 255 that NetpbmRead fills in is
    // never tested.
    bool alpha;
    // A pair refused here is skipped; nothing checks that the reader really fails on it.
    std::function<bool(const std::string& layout, uint32_t width)> reads;
};

// True when that byte count is even. Width 13 needs 2 bytes and passes; width 7 needs 1, and 24
// needs 3, so both are refused.
bool PadFree(uint32_t width) {  // BytesPerLine of a 1-bit plane is ceil(width / 8)
    return (width + 7) / 8 % 2 == 0;
}

TEST(PeerReaders, OpenTheLayoutsTheReadmeSaysTheyOpen) {
    const bool python = Executable("/usr/bin/python3");
    const std::vector<Peer> peers = {
        {"Pillow", python && RunCommand("/usr/bin/python3 -c 'import PIL.Image' 2>/dev/null"),
         PythonReader("/usr/bin/python3", kPillow), true,
         [](const std::string& l, uint32_t w) {
             if (l == "1x1" || l == "8x1") return true;
             if (l == "1x2" || l == "1x4") return PadFree(w);
             // Neither 1 nor 3 is in kWidths, so this matters only if such widths are added.
             return l == "8x3" && w != 1 && w != 3;
         }},
        {"netpbm", Executable("/usr/bin/pcxtoppm"), NetpbmRead, false,
         [](const std::string& l, uint32_t) { return l != "8x4"; }},
        {"ImageMagick", Executable("/usr/bin/convert"), MagickReader("/usr/bin/convert"), true,
         [](const std::string& l, uint32_t) { return l != "1x1"; }},
        {"GraphicsMagick", Executable("/usr/bin/gm"), MagickReader("/usr/bin/gm convert"), true,
         [](const std::string&, uint32_t) { return true; }},
        {"SDL_image",
         python && RunCommand("/usr/bin/python3 -c \"import ctypes; "
                              "ctypes.CDLL('libSDL2_image-2.0.so.0')\" 2>/dev/null"),
         PythonReader("/usr/bin/python3", kSdl), false,
         [](const std::string& l, uint32_t w) {
             if (l == "8x1" || l == "8x3") return true;
             if (l == "1x4") return w % 8 == 0;
             // Of kWidths, 16, 24 and 33 pass this test, while 1x4 above accepts just 16 and 24.
             return (l == "1x1" || l == "1x2" || l == "1x3") && w % 8 <= 1;
         }},
    };
    TempDir dir;
    int checked = 0;
    for (const Layout& l : kWritten) {
        for (uint32_t width : kWidths) {
            // The name leaves out the width, so each width replaces the previous file of its
            // layout.
            const std::string pcx = dir.File(std::string(l.name) + ".pcx");
            const std::vector<uint8_t> expected = WriteLayout(l, width, pcx);
            for (const Peer& peer : peers) {
                if (!peer.installed || !peer.reads(l.name, width)) continue;
                SCOPED_TRACE(testing::Message()
                             << peer.name << " " << l.name << " width " << width);
                const std::vector<uint8_t> got = peer.read(pcx, dir);
                // Must be fatal and come first: a failed reader returns no bytes, and the loop
                // below indexes expected by got's size.
                ASSERT_EQ(got.size(), expected.size());
                for (size_t i = 0; i < got.size(); i += 4) {
                    ASSERT_EQ(std::memcmp(&got[i], &expected[i], peer.alpha ? 4 : 3), 0)
                        << "pixel " << i / 4;
                }
                ++checked;
            }
        }
    }
    // Every peer accepts some pair, so zero means none was installed. The test then shows as
    // skipped instead of passing without a comparison.
    if (checked == 0) GTEST_SKIP() << "no independent PCX reader is installed";
}

}  // namespace
