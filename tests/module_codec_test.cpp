// The module against the codec library: its loads are the library's packed decodes of the
// same files, and its saves the library's encodes of the same rows by the module's rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "module/module_interface.h"
#include "pcx/pcx.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/layout_files.h"
#include "tests/support/progress_log.h"
#include "tests/support/temp_dir.h"

namespace {

// The rows of a bitmap block, top row first, with its header and colour table.
struct BlockRows {
    BITMAPINFOHEADER header{};
    std::vector<uint8_t> rows;     // top-down, row bytes each
    std::vector<uint8_t> palette;  // red, green, blue of the filled entries
};

BlockRows RowsOf(HGLOBAL block) {
    BlockRows out;
    auto* start = static_cast<uint8_t*>(GlobalLock(block));
    std::memcpy(&out.header, start, sizeof out.header);
    const int32_t bits = out.header.biBitCount;
    const int32_t entries = bits == 24 ? 0 : 1 << bits;
    const uint8_t* table = start + 40;
    for (int32_t i = 0; i < entries; ++i) {
        out.palette.insert(out.palette.end(), {table[4 * i + 2], table[4 * i + 1], table[4 * i]});
    }
    const uint8_t* base = table + 4 * entries;
    const auto rowBytes = static_cast<size_t>(TestRowBytes(out.header.biWidth, bits));
    for (int32_t r = out.header.biHeight - 1; r >= 0; --r) {
        const uint8_t* row = base + static_cast<size_t>(r) * rowBytes;
        out.rows.insert(out.rows.end(), row, row + rowBytes);
    }
    GlobalUnlock(block);
    return out;
}

int PCX_CALL Collect(void* context, const void* bytes, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* b = static_cast<const uint8_t*>(bytes);
    out->insert(out->end(), b, b + size);
    return 0;
}

// The library's encode of the block's rows by the module's rules, with the resolution the
// module's saver converts from the block.
std::vector<uint8_t> LibrarySave(const BlockRows& block) {
    pcx_image image{};
    image.width = static_cast<uint32_t>(block.header.biWidth);
    image.height = static_cast<uint32_t>(block.header.biHeight);
    image.format = PCX_FORMAT_PACKED;
    image.bits = block.header.biBitCount;
    image.stride = block.rows.size() / image.height;
    image.pixels = const_cast<uint8_t*>(block.rows.data());
    image.palette_entries = static_cast<uint32_t>(block.palette.size() / 3);
    if (!block.palette.empty())
        std::memcpy(image.palette, block.palette.data(), block.palette.size());
    pcx_encode_options options{};
    options.rules = PCX_RULES_MODULE;
    options.hdpi = static_cast<uint16_t>(CovertDotM2I(block.header.biXPelsPerMeter));
    options.vdpi = static_cast<uint16_t>(CovertDotM2I(block.header.biYPelsPerMeter));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(pcx_encode(&image, &options, Collect, &bytes), PCX_OK);
    return bytes;
}

// Loads the file with the module and decodes it with the library; both must give the same
// rows, colours and size, and saving the rows again the same file.
void ExpectModuleEqualsLibrary(const std::string& path, const std::vector<uint8_t>& file,
                               const std::string& savePath) {
    ProgressLog loadLog;
    HGLOBAL block = _TQPcxFileLoad(RefOf(path), loadLog.Target(), 0, 0, 0);
    pcx_options options{};
    options.rules = PCX_RULES_MODULE;
    options.format = PCX_FORMAT_PACKED;
    pcx_image image;
    const int decoded = pcx_decode(file.data(), file.size(), &options, &image);
    ASSERT_EQ(block != nullptr, decoded == PCX_OK) << pcx_strerror(decoded);
    if (block == nullptr) return;

    const BlockRows rows = RowsOf(block);
    EXPECT_EQ(static_cast<uint32_t>(rows.header.biWidth), image.width);
    EXPECT_EQ(static_cast<uint32_t>(rows.header.biHeight), image.height);
    EXPECT_EQ(rows.header.biBitCount, image.bits);
    EXPECT_EQ(rows.rows,
              std::vector<uint8_t>(image.pixels, image.pixels + image.stride * image.height));
    EXPECT_EQ(rows.palette.size(), size_t{3} * image.palette_entries);
    if (!rows.palette.empty()) {
        EXPECT_EQ(std::memcmp(rows.palette.data(), image.palette, rows.palette.size()), 0);
    }

    // Into a buffer that holds other bytes, rows a little apart: the same rows.
    const size_t rowBytes = image.stride;
    const size_t stride = rowBytes + 4;
    std::vector<uint8_t> buffer(stride * image.height, 0xA5);
    pcx_image into;
    ASSERT_EQ(pcx_decode_into(file.data(), file.size(), &options, buffer.data(), buffer.size(),
                              stride, &into),
              PCX_OK);
    for (uint32_t r = 0; r < image.height; ++r) {
        EXPECT_EQ(
            std::memcmp(buffer.data() + r * stride, rows.rows.data() + r * rowBytes, rowBytes), 0)
            << "row " << r;
    }
    pcx_image_free(&image);

    ProgressLog saveLog;
    ASSERT_EQ(_TQPcxFileSave(RefOf(savePath), block, saveLog.Target(), 0, 0, 0), 1);
    EXPECT_EQ(ReadFileBytes(savePath), LibrarySave(rows));
    GlobalFree(block);
}

TEST(ModuleAgainstLibrary, EveryFixture) {
    TempDir dir;
    int seen = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(PCX_SOURCE_DIR) + "/tests/fixtures")) {
        if (entry.path().extension() != ".pcx") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++seen;
        ExpectModuleEqualsLibrary(entry.path().string(), ReadFileBytes(entry.path().string()),
                                  dir.File("saved.pcx"));
    }
    EXPECT_GE(seen, 10);
}

TEST(ModuleAgainstLibrary, GeneratedFilesOfEveryLayoutAndOddWidths) {
    TempDir dir;
    uint32_t seed = 3;
    for (const auto& layout : kLayouts) {
        for (uint32_t width : {1u, 3u, 8u, 9u, 31u, 33u, 101u}) {
            for (uint8_t version : {uint8_t{5}, uint8_t{3}}) {
                for (uint16_t extra : {uint16_t{0}, uint16_t{1}}) {
                    SCOPED_TRACE(testing::Message()
                                 << int(layout[0]) << "x" << int(layout[1]) << " width " << width
                                 << " version " << int(version) << " extra " << extra);
                    const LayoutFile file =
                        MakeLayoutFile(layout[0], layout[1], width, 4, seed++, extra, version);
                    const std::string path = dir.File("in.pcx");
                    WriteFileBytes(path, file.bytes);
                    ExpectModuleEqualsLibrary(path, file.bytes, dir.File("saved.pcx"));
                }
            }
        }
    }
}

// Blocks a caller makes, with random pixels and colour tables, saved by the module and
// encoded by the library.
TEST(ModuleAgainstLibrary, SavesOfCallersBlocks) {
    TempDir dir;
    uint32_t seed = 40;
    for (int32_t bits : {1, 4, 8, 24}) {
        for (int32_t width : {1, 5, 8, 17, 64, 333}) {
            SCOPED_TRACE(testing::Message() << width << " at " << bits);
            HGLOBAL block = MakeBitmapBlock(RandomPicture(width, 3, bits, seed++));
            const std::string path = dir.File("saved.pcx");
            ProgressLog log;
            ASSERT_EQ(_TQPcxFileSave(RefOf(path), block, log.Target(), 0, 0, 0), 1);
            EXPECT_EQ(ReadFileBytes(path), LibrarySave(RowsOf(block)));
            GlobalFree(block);
        }
    }
}

}  // namespace
