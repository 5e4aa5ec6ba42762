// The bytes of loads and saves through the module, written as digests for
// forms_same_bytes.cmake, which runs this program once with the forms the processor has and once
// with TQ7PCX_FORMS=words and requires the same digests: forcing a narrower form changes which
// form runs, never a byte of output.
//
// Loaded: every fixture, and generated files of every layout at odd and even widths around the
// chunk sizes, with photo-like lines (literals, pairs, stretches of high bytes) and runs. Saved:
// each loaded bitmap, and random bitmaps at 1, 4, 8 and 24 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/fast_forms.h"
#include "module/module_interface.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/pcx_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

// FNV-1a over bytes, 64 bits.
uint64_t Digest(const uint8_t* bytes, size_t size) {
    uint64_t h = UINT64_C(14695981039346656037);
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * UINT64_C(1099511628211);
    return h;
}

uint64_t BlockDigest(HGLOBAL block) {
    const auto size = static_cast<size_t>(GlobalSize(block));
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
    const uint64_t h = bytes == nullptr ? 0 : Digest(bytes, size);
    GlobalUnlock(block);
    return h;
}

struct Digests {
    std::string text;
    void Add(const std::string& name, uint64_t digest) {
        text += name + " " + std::to_string(digest) + "\n";
    }
};

// Saves block to path and adds the digest of the file.
void AddSave(Digests* out, const std::string& name, HGLOBAL block, const std::string& path) {
    ASSERT_EQ(_TQPcxFileSave(RefOf(path), block, 0, 0, 0, 0), 1) << name;
    const std::vector<uint8_t> saved = ReadFileBytes(path);
    out->Add("save " + name, Digest(saved.data(), saved.size()));
}

// Loads the file, adds the digest of the bitmap block and of its save.
void AddLoadAndSave(Digests* out, const std::string& name, const std::string& path,
                    const TempDir& dir) {
    HGLOBAL block = _TQPcxFileLoad(RefOf(path), 0, 0, 0, 0);
    ASSERT_NE(block, nullptr) << name;
    out->Add("load " + name, BlockDigest(block));
    AddSave(out, name, block, dir.File("saved.pcx"));
    GlobalFree(block);
}

// Photo-like bytes: a walk with small steps that stays above 192 for stretches, now and then
// a run of 2 to 200 equal bytes.
std::vector<uint8_t> PhotoLike(size_t n, std::mt19937& rng) {
    std::vector<uint8_t> out(n);
    int level = static_cast<int>(rng() % 256);
    for (size_t i = 0; i < n;) {
        level = std::clamp(level + static_cast<int>(rng() % 13) - 6, 0, 255);
        size_t run = rng() % 40 == 0 ? 2 + rng() % 199 : 1;
        run = std::min(run, n - i);
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i), run, static_cast<uint8_t>(level));
        i += run;
    }
    return out;
}

TEST(FormsDigest, LoadsAndSaves) {
    const char* const outPath = std::getenv("PCX_FORMS_DIGEST");
    if (outPath == nullptr) GTEST_SKIP() << "run by forms_same_bytes.cmake with PCX_FORMS_DIGEST";
    TempDir dir;
    Digests digests;
    digests.text = std::string("forms ") + FastFormsText() + "\n";

    const char* const fixtures[] = {
        "imagemagick_palette_5x2", "imagemagick_rgb_5x2", "netpbm_1bit_10x2",
        "netpbm_1bit_1x1",         "netpbm_24bit_8x3",    "netpbm_24bit_xpos100_3x2",
        "netpbm_8bit_8x1",         "netpbm_packed4_4x1",  "netpbm_planes4_1x4",
        "pillow_1bit_5x2",         "pillow_palette_5x1",  "pillow_rgb_4x2"};
    for (const char* name : fixtures) {
        AddLoadAndSave(&digests, name,
                       std::string(PCX_SOURCE_DIR) + "/tests/fixtures/" + name + ".pcx", dir);
        ASSERT_FALSE(HasFatalFailure());
    }

    struct Layout {
        uint8_t bits, planes;
    };
    const Layout layouts[] = {{1, 1}, {4, 1}, {8, 1}, {1, 4}, {8, 3}};
    std::mt19937 rng(5);
    std::array<uint8_t, 768> trailer{};
    for (size_t i = 0; i < trailer.size(); ++i) trailer[i] = static_cast<uint8_t>(rng());
    for (const Layout& l : layouts) {
        for (const uint32_t width : {1u, 7u, 8u, 15u, 33u, 64u, 129u, 1001u, 4000u}) {
            const uint32_t height = 6;
            auto bytesPerLine = static_cast<uint16_t>((width * l.bits + 7) / 8);
            bytesPerLine = static_cast<uint16_t>(bytesPerLine + bytesPerLine % 2);
            const uint32_t lineBytes = uint32_t{bytesPerLine} * l.planes;
            const std::vector<uint8_t> raw = PhotoLike(size_t{lineBytes} * height, rng);
            const std::vector<uint8_t> file = MakePcxFile(
                LayoutHeader(l.bits, l.planes, width, height, bytesPerLine),
                EncodeLines(raw, lineBytes), l.bits == 8 && l.planes == 1 ? &trailer : nullptr);
            const std::string name = std::to_string(l.bits) + "x" + std::to_string(l.planes) +
                                     " width " + std::to_string(width);
            const std::string path = dir.File("made.pcx");
            WriteFileBytes(path, file);
            AddLoadAndSave(&digests, name, path, dir);
            ASSERT_FALSE(HasFatalFailure());
        }
    }

    uint32_t seed = 1;
    for (const int32_t bits : {1, 4, 8, 24}) {
        for (const int32_t width : {1, 9, 31, 65, 333}) {
            const Picture picture = RandomPicture(width, 4, bits, seed++);
            HGLOBAL block = MakeBitmapBlock(picture);
            ASSERT_NE(block, nullptr);
            AddSave(&digests,
                    "random " + std::to_string(bits) + " bits width " + std::to_string(width),
                    block, dir.File("random.pcx"));
            GlobalFree(block);
            ASSERT_FALSE(HasFatalFailure());
        }
    }

    std::ofstream out(outPath, std::ios::binary);
    out << digests.text;
    ASSERT_TRUE(out.good()) << outPath;
}

}  // namespace
