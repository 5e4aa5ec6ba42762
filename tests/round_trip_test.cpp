// Saving a bitmap block and loading the file again gives back the same pixels and colours.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "module/module_interface.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/progress_log.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

// Saves the picture's block through the entry point and loads the file back; the loaded
// block is read into *loaded and freed.
void SaveAndLoad(const Picture& picture, const BlockShape& shape, const std::string& path,
                 Picture* loaded, BITMAPINFOHEADER* loadedHeader = nullptr) {
    HGLOBAL block = MakeBitmapBlock(picture, shape);
    ASSERT_NE(block, nullptr);
    const ResourceSnapshot before = TakeResourceSnapshot();
    ProgressLog saveLog;
    EXPECT_EQ(_TQPcxFileSave(RefOf(path), block, saveLog.Target(), 0, 0, 0), 1);
    EXPECT_EQ(GetErrorStatus(), STATUS_OK);
    EXPECT_TRUE(NothingHeldSince(before));

    ProgressLog loadLog;
    HGLOBAL got = _TQPcxFileLoad(RefOf(path), loadLog.Target(), 0, 0, 0);
    EXPECT_EQ(GetErrorStatus(), STATUS_OK);
    EXPECT_TRUE(NothingHeldSince(before, got != nullptr ? 1 : 0));
    GlobalFree(block);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(ReadBitmapBlock(got, loaded));
    if (loadedHeader != nullptr) *loadedHeader = BitmapHeaderOf(got);
    GlobalFree(got);
}

TEST(RoundTrip, EveryDepthAtAwkwardWidths) {
    TempDir dir;
    uint32_t seed = 1;
    for (int32_t bits : {1, 4, 8, 24}) {
        for (int32_t width : {1, 7, 8, 9, 33, 1001}) {
            for (int32_t height : {1, 3}) {
                SCOPED_TRACE(testing::Message() << width << "x" << height << " at " << bits);
                const Picture picture = RandomPicture(width, height, bits, seed++);
                Picture loaded;
                BITMAPINFOHEADER header{};
                SaveAndLoad(picture, {}, dir.File("rt.pcx"), &loaded, &header);
                EXPECT_TRUE(SamePicture(picture, loaded));
                // 3780 and 11811 pixels per metre are 96 and 300 dots per inch.
                EXPECT_EQ(header.biXPelsPerMeter, 3780);
                EXPECT_EQ(header.biYPelsPerMeter, 11811);
            }
        }
    }
}

// The widest lines the 16-bit fields allow (at 8 and 24 bits an odd 65535 bytes per line),
// and scan lines of more than 65535 bytes.
TEST(RoundTrip, WidestLines) {
    struct Case {
        int32_t width, height, bits;
    };
    const Case cases[] = {{65536, 2, 1}, {65536, 1, 4},  {65534, 2, 8},
                          {65535, 2, 8}, {22000, 2, 24}, {65535, 1, 24}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.bits);
        const Picture picture = RandomPicture(c.width, c.height, c.bits, 77);
        Picture loaded;
        SaveAndLoad(picture, {}, dir.File("wide.pcx"), &loaded);
        EXPECT_TRUE(SamePicture(picture, loaded));
    }
}

// Bitmaps whose table holds fewer colours than their depth indexes (biClrUsed): the file
// keeps those colours and white after them, and an 8-bit file carries them in its trailer.
TEST(RoundTrip, FewerColoursThanTheDepthIndexes) {
    struct Case {
        int32_t bits;
        uint32_t used;
    };
    const Case cases[] = {{1, 1}, {4, 5}, {8, 5}, {8, 16}, {8, 17}, {8, 200}};
    TempDir dir;
    const std::string path = dir.File("few.pcx");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.used << " colours at " << c.bits);
        Picture picture = RandomPicture(13, 3, c.bits, c.used, static_cast<int32_t>(c.used));
        picture.colours.resize(c.used);
        Picture loaded;
        SaveAndLoad(picture, BlockShape{c.used}, path, &loaded);
        Picture expected = picture;
        expected.colours.resize(size_t{1} << c.bits, Rgb(255, 255, 255));
        EXPECT_TRUE(SamePicture(expected, loaded));

        const std::vector<uint8_t> file = ReadFileBytes(path);
        ASSERT_GT(file.size(), 128u);
        for (uint32_t i = 0; i < 16; ++i) {
            const RGBQUAD want =
                c.used <= 16 && i < c.used ? picture.colours[i] : Rgb(255, 255, 255);
            EXPECT_EQ(file[16 + 3 * i], want.rgbRed) << "header entry " << i;
            EXPECT_EQ(file[17 + 3 * i], want.rgbGreen) << "header entry " << i;
            EXPECT_EQ(file[18 + 3 * i], want.rgbBlue) << "header entry " << i;
        }
        if (c.bits == 8) {
            ASSERT_GT(file.size(), 128u + 769u);
            EXPECT_EQ(file[file.size() - 769], 12);
        }
    }
}

// A 1- or 4-bit table longer than its pixels can index (biClrUsed 3 or 20): the file keeps
// the entries the pixels use.
TEST(RoundTrip, MoreColoursThanTheDepthIndexes) {
    TempDir dir;
    for (const auto& [bits, used] : {std::pair<int32_t, uint32_t>{1, 3}, {4, 20}}) {
        SCOPED_TRACE(testing::Message() << used << " colours at " << bits);
        Picture picture = RandomPicture(13, 3, bits, used);
        Picture expected = picture;
        for (uint32_t i = static_cast<uint32_t>(picture.colours.size()); i < used; ++i) {
            picture.colours.push_back(Rgb(static_cast<uint8_t>(i), 7, 9));
        }
        Picture loaded;
        SaveAndLoad(picture, BlockShape{used}, dir.File("more.pcx"), &loaded);
        EXPECT_TRUE(SamePicture(expected, loaded));
    }
}

}  // namespace
