// Describing a PCX file from its header through the exported entry point.
#include <gtest/gtest.h>

#include <cstring>

#include "module/module_interface.h"
#include "tests/support/pcx_bytes.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes small PCX files to a temporary directory, passes them to _TQPcxFileInfo and checks what
// comes back. Each ImageKind starts as a run of 0xEE bytes, so that a field the call wrote can be
// told from one it left alone. A described header must give 1, the listed numbers and Reserved
// still at 0xEE; a refused file must give 0, STATUS_FAILED and no byte changed.
constexpr uint8_t kUntouched = 0xEE;

ImageKind UntouchedKind() {
    ImageKind kind;
    std::memset(&kind, kUntouched, sizeof kind);
    return kind;
}

bool IsUntouched(const ImageKind& kind) {
    // Goes over the whole object, any padding between fields included, so a refused call that
    // cleared or half filled it is caught.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&kind);
    for (size_t i = 0; i < sizeof kind; ++i) {
        if (bytes[i] != kUntouched) return false;
    }
    return true;
}

struct InfoCase {
    const char* name;
    PcxHeaderFields fields;
    int16_t bitCount;
    int32_t width, height, rowBytes, imageSize;
};

// The corners come as xmin, xmax, ymin, ymax. The two resolutions differ so that a swap of XDpi
// and YDpi would show.
PcxHeaderFields Fields(uint8_t bits, uint8_t planes, uint16_t xmin, uint16_t xmax, uint16_t ymin,
                       uint16_t ymax) {
    PcxHeaderFields f;
    f.bitsPerPixel = bits;
    f.planes = planes;
    f.xmin = xmin;
    f.xmax = xmax;
    f.ymin = ymin;
    f.ymax = ymax;
    f.hdpi = 300;
    f.vdpi = 123;
    return f;
}

TEST(PcxInfo, DescribesHeaders) {
    // Rows are padded to 4 bytes: 33 pixels of 1 bit take 5 bytes, so RowBytes is 8 and two rows
    // make 16. Negative widths are described too, and pin the rounding: -1 byte has remainder -1
    // by 4, and -1 + 4 - (-1) gives 4, where (-8 + 31) / 32 * 4 would give 0.
    const InfoCase cases[] = {
        {"unsupported pair still described", Fields(2, 1, 0, 9, 0, 0), 2, 10, 1, 4, 4},
        {"width from Xmin and Xmax", Fields(8, 1, 10, 19, 0, 4), 8, 10, 5, 12, 60},
        {"24 bits at width 3", Fields(8, 3, 0, 2, 0, 6), 24, 3, 7, 12, 84},
        {"1 bit at width 33", Fields(1, 1, 0, 32, 0, 1), 1, 33, 2, 8, 16},
        {"4 planes of 1 bit", Fields(1, 4, 0, 7, 0, 0), 4, 8, 1, 4, 4},
        {"Xmax equal to Xmin - 1", Fields(8, 1, 5, 4, 0, 0), 8, 0, 1, 0, 0},
        {"Xmax below Xmin", Fields(8, 1, 5, 3, 0, 0), 8, -1, 1, 4, 4},
        {"Xmin 65535, Xmax 0", Fields(1, 1, 65535, 0, 0, 0), 1, -65534, 1, -8184, -8184},
        {"Ymax below Ymin", Fields(8, 1, 0, 3, 9, 0), 8, 4, -8, 4, -32},
        {"widest header", Fields(8, 3, 0, 65535, 0, 0), 24, 65536, 1, 196608, 196608},
    };
    TempDir dir;
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("info.pcx");
        WriteFileBytes(path, MakePcxFile(c.fields, {}));
        const ResourceSnapshot before = TakeResourceSnapshot();
        // A value the call must replace, so STATUS_OK below cannot be left over from the previous
        // case.
        SetErrorStatus(99);
        ImageKind kind = UntouchedKind();
        ASSERT_EQ(_TQPcxFileInfo(RefOf(path), &kind), 1);
        EXPECT_EQ(GetErrorStatus(), STATUS_OK);
        EXPECT_EQ(kind.BitCount, c.bitCount);
        EXPECT_EQ(kind.XDpi, 300);  // copied as read, not converted
        EXPECT_EQ(kind.YDpi, 123);
        EXPECT_EQ(kind.Width, c.width);
        EXPECT_EQ(kind.Height, c.height);
        EXPECT_EQ(kind.RowBytes, c.rowBytes);
        EXPECT_EQ(kind.ImageSize, c.imageSize);
        EXPECT_EQ(kind.FormatCode, 19);
        EXPECT_EQ(kind.FormatFlag, 1);
        for (uint8_t b : kind.Reserved) EXPECT_EQ(b, kUntouched);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

TEST(PcxInfo, OnlyTheFirstByteIsChecked) {
    PcxHeaderFields f = Fields(8, 1, 0, 0, 0, 0);
    f.version = 0;
    f.encoding = 7;
    // Describing is looser than loading: the load tests expect 0 bytes per line and encodings
    // other than 1 to be refused.
    f.bytesPerLine = 0;
    TempDir dir;
    WriteFileBytes(dir.File("a.pcx"), MakePcxHeader(f));
    ImageKind kind = UntouchedKind();
    EXPECT_EQ(_TQPcxFileInfo(RefOf(dir.File("a.pcx")), &kind), 1);
}

TEST(PcxInfo, RefusesWhatIsNotAWholeHeader) {
    TempDir dir;
    const std::vector<uint8_t> header = MakePcxHeader(Fields(8, 1, 0, 9, 0, 9));
    std::vector<uint8_t> wrongFirst = header;
    wrongFirst[0] = 0x42;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The cut files keep the right first byte, so only their length can refuse them; 127 is one
    // byte short of the header.
    const Case files[] = {
        {"empty", {}},
        {"first byte not 10", wrongFirst},
        {"1 byte", {header.begin(), header.begin() + 1}},
        {"64 bytes", {header.begin(), header.begin() + 64}},
        {"127 bytes", {header.begin(), header.begin() + 127}},
    };
    for (const Case& c : files) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir.File("bad.pcx"), c.bytes);
        const ResourceSnapshot before = TakeResourceSnapshot();
        SetErrorStatus(0);
        ImageKind kind = UntouchedKind();
        EXPECT_EQ(_TQPcxFileInfo(RefOf(dir.File("bad.pcx")), &kind), 0);
        EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
        EXPECT_TRUE(IsUntouched(kind));
        EXPECT_TRUE(NothingHeldSince(before));
    }
    // The second path is the directory itself, which exists but cannot be read as a file.
    for (const std::string& path : {dir.File("missing.pcx"), dir.Path()}) {
        SCOPED_TRACE(path);
        SetErrorStatus(0);
        ImageKind kind = UntouchedKind();
        EXPECT_EQ(_TQPcxFileInfo(RefOf(path), &kind), 0);
        EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
        EXPECT_TRUE(IsUntouched(kind));
    }
}

}  // namespace
