// The progress bracket of load and save: the caller's own progress target, cancellation at
// the first and last line, and the percent dialog the module opens and closes itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/module_interface.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/pcx_bytes.h"
#include "tests/support/progress_log.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kLines = 5;

// A 24-bit file of 6 x kLines pixels, written by the test's own encoder.
Bytes SampleFile() {
    // The header's limits are inclusive: xmax 5 gives 6 pixels and ymax 4 gives 5 lines.
    // bytesPerLine counts one plane only, so three planes of 6 bytes make the 18 bytes per line
    // that raw and EncodeLines use, 90 in all.
    PcxHeaderFields f;
    f.bitsPerPixel = 8;
    f.planes = 3;
    f.xmax = 5;
    f.ymax = kLines - 1;
    f.bytesPerLine = 6;
    Bytes raw(18 * kLines);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 29);
    return MakePcxFile(f, EncodeLines(raw, 18));
}

// Members are built in declaration order, so dir has to stay ahead of the two paths made from it.
// Only pcx is written here; out is just a name until a test or a save creates the file. The block
// is owned by the fixture and lives through every snapshot a test takes.
struct Fixture {
    TempDir dir;
    std::string pcx = dir.File("in.pcx");
    std::string out = dir.File("out.pcx");
    HGLOBAL block = MakeBitmapBlock(RandomPicture(7, kLines, 8, 3));

    Fixture() { WriteFileBytes(pcx, SampleFile()); }
    ~Fixture() { GlobalFree(block); }
};

// What the host counted between two snapshots.
struct HostDelta {
    int64_t opens, dialogOpens, dialogCloses, progressCalls;
};

// Reads the host's running totals anew at each call and subtracts the snapshot, so the result
// covers everything done up to that moment. Take the snapshot after the setup and call this before
// any further module call.
HostDelta Since(const ResourceSnapshot& before) {
    const HostDebugCounters now = HostDebugGetCounters();
    return HostDelta{
        now.dataFileOpens - before.host.dataFileOpens, now.dialogOpens - before.host.dialogOpens,
        now.dialogCloses - before.host.dialogCloses, now.progressCalls - before.host.progressCalls};
}

TEST(Progress, CallersTargetGetsEveryLineAndNoDialogOpens) {
    Fixture fx;
    {
        SCOPED_TRACE("load");
        const ResourceSnapshot before = TakeResourceSnapshot();
        ProgressLog log;
        HGLOBAL loaded = _TQPcxFileLoad(RefOf(fx.pcx), log.Target(), 0, 0, 0);
        EXPECT_NE(loaded, nullptr);
        EXPECT_EQ(GetErrorStatus(), STATUS_OK);
        // Expected takes the number of lines and the last line reported, here 4, so a finished
        // operation has logged all five lines.
        EXPECT_EQ(log.calls, ProgressLog::Expected(kLines, kLines - 1));
        const HostDelta d = Since(before);
        EXPECT_EQ(d.dialogOpens, 0);
        EXPECT_EQ(d.dialogCloses, 0);
        EXPECT_EQ(d.progressCalls, kLines);  // every call reached the caller's record
        EXPECT_EQ(d.opens, 2);               // the description step and the load
        // The 1 allows for the loaded block, which is still held at this point and freed just
        // below. The save further down returns no block and so needs no allowance.
        EXPECT_TRUE(NothingHeldSince(before, 1));
        GlobalFree(loaded);
    }
    {
        SCOPED_TRACE("save");
        const ResourceSnapshot before = TakeResourceSnapshot();
        ProgressLog log;
        EXPECT_EQ(_TQPcxFileSave(RefOf(fx.out), fx.block, log.Target(), 0, 0, 0), 1);
        EXPECT_EQ(GetErrorStatus(), STATUS_OK);
        EXPECT_EQ(log.calls, ProgressLog::Expected(kLines, kLines - 1));
        const HostDelta d = Since(before);
        EXPECT_EQ(d.dialogOpens, 0);
        EXPECT_EQ(d.dialogCloses, 0);
        EXPECT_EQ(d.progressCalls, kLines);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

TEST(Progress, CancellingAtTheFirstOrLastLineFailsWithStatusOne) {
    Fixture fx;
    for (int32_t line : {0, kLines - 1}) {
        SCOPED_TRACE(testing::Message() << "cancelled at line " << line);
        {
            const ResourceSnapshot before = TakeResourceSnapshot();
            ProgressLog log(line);
            EXPECT_EQ(_TQPcxFileLoad(RefOf(fx.pcx), log.Target(), 0, 0, 0), nullptr);
            EXPECT_EQ(GetErrorStatus(), STATUS_CANCELLED);
            EXPECT_EQ(log.calls, ProgressLog::Expected(kLines, line));
            EXPECT_EQ(Since(before).dialogOpens, 0);
            EXPECT_TRUE(NothingHeldSince(before));
        }
        // The order matters: the new name comes first, while out does not exist. The second pass
        // of the outer loop can start with a new name again because the cancelled save over the
        // existing file has removed it.
        for (const bool existed : {false, true}) {
            SCOPED_TRACE(existed ? "save over an existing file" : "save to a new name");
            if (existed) WriteFileBytes(fx.out, {1, 2, 3});
            const ResourceSnapshot before = TakeResourceSnapshot();
            ProgressLog log(line);
            EXPECT_EQ(_TQPcxFileSave(RefOf(fx.out), fx.block, log.Target(), 0, 0, 0), 0);
            EXPECT_EQ(GetErrorStatus(), STATUS_CANCELLED);
            EXPECT_EQ(log.calls, ProgressLog::Expected(kLines, line));
            EXPECT_EQ(Since(before).dialogOpens, 0);
            EXPECT_FALSE(FileExists(fx.out));  // the file the save began is removed
            EXPECT_TRUE(NothingHeldSince(before));
        }
    }
}

// With target 0 the module opens the dialog with the caller's arguments and closes it
// whether the operation succeeds or fails; the host's dialog never cancels.
TEST(Progress, OwnDialogIsClosedOnEveryOutcome) {
    Fixture fx;
    DialogPipe pipe;
    Bytes encodingZero = SampleFile();
    // Byte 2 of a PCX header is the encoding. Changing only that leaves a file that gets past the
    // description step and is refused once the dialog is open, unlike the text file at the end of
    // this test.
    encodingZero[2] = 0;
    const std::string refused = fx.dir.File("refused.pcx");
    WriteFileBytes(refused, encodingZero);
    HGLOBAL noWidth = MakeBitmapBlock(RandomPicture(7, kLines, 8, 3));
    EditBitmapHeader(noWidth, [](BITMAPINFOHEADER& h) { h.biWidth = 0; });

    // One row per outcome. path points at strings that outlive the loop, block is used by the save
    // rows only, and status also decides whether the return value should mean success.
    struct Case {
        const char* name;
        bool save;
        const std::string* path;
        HGLOBAL block;
        int32_t status;
        int64_t progressCalls;
    };
    const Case cases[] = {
        {"load", false, &fx.pcx, nullptr, STATUS_OK, kLines},
        {"load refused after the dialog opened", false, &refused, nullptr, STATUS_FAILED, 0},
        {"save", true, &fx.out, fx.block, STATUS_OK, kLines},
        {"save refused after the dialog opened", true, &fx.out, noWidth, STATUS_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResourceSnapshot before = TakeResourceSnapshot();
        if (c.save) {
            const int32_t saved =
                _TQPcxFileSave(RefOf(*c.path), c.block, 0, 0, pipe.Descriptor(), 0);
            EXPECT_EQ(saved, c.status == STATUS_OK ? 1 : 0);
        } else {
            HGLOBAL loaded = _TQPcxFileLoad(RefOf(*c.path), 0, 0, pipe.Descriptor(), 0);
            EXPECT_EQ(loaded != nullptr, c.status == STATUS_OK);
            // Freed before the check below, so NothingHeldSince needs no allowance for the loaded
            // block.
            GlobalFree(loaded);
        }
        EXPECT_EQ(GetErrorStatus(), c.status);
        const HostDelta d = Since(before);
        // Exactly one open and one close are expected in every row, including the refused ones,
        // which report no line at all.
        EXPECT_EQ(d.dialogOpens, 1);
        EXPECT_EQ(d.dialogCloses, 1);
        EXPECT_EQ(d.progressCalls, c.progressCalls);
        EXPECT_TRUE(NothingHeldSince(before));
    }
    {
        SCOPED_TRACE("not a PCX file: refused before the dialog");
        const std::string notPcx = fx.dir.File("text.pcx");
        // 200 bytes are more than the 128-byte PCX header, so the file is not merely too short;
        // its first byte is 0x78 where a PCX file has 0x0A.
        WriteFileBytes(notPcx, Bytes(200, 'x'));
        const ResourceSnapshot before = TakeResourceSnapshot();
        EXPECT_EQ(_TQPcxFileLoad(RefOf(notPcx), 0, 0, pipe.Descriptor(), 0), nullptr);
        EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
        EXPECT_EQ(Since(before).dialogOpens, 0);
        EXPECT_EQ(Since(before).dialogCloses, 0);
        EXPECT_TRUE(NothingHeldSince(before));
    }
    // This block belongs to the test, not to the fixture, and is held across all the snapshots
    // above.
    GlobalFree(noWidth);
}

TEST(Progress, DialogThatCannotOpenStopsBeforeTheImageData) {
    Fixture fx;
    const DialogArg closed = ClosedDescriptor();
    {
        SCOPED_TRACE("load");
        const ResourceSnapshot before = TakeResourceSnapshot();
        EXPECT_EQ(_TQPcxFileLoad(RefOf(fx.pcx), 0, 0, closed, 0), nullptr);
        EXPECT_EQ(GetErrorStatus(), STATUS_NO_DIALOG);
        const HostDelta d = Since(before);
        EXPECT_EQ(d.opens, 1);  // only the description step
        // The host counts the attempt to open even though it fails. No dialog exists afterwards,
        // so the matching close count stays 0, in contrast to the pairs of 1 and 1 in the test
        // above.
        EXPECT_EQ(d.dialogOpens, 1);
        EXPECT_EQ(d.dialogCloses, 0);
        EXPECT_EQ(d.progressCalls, 0);
        EXPECT_TRUE(NothingHeldSince(before));
    }
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "save over an existing file" : "save to a new name");
        const Bytes old{4, 5, 6};
        if (existed) WriteFileBytes(fx.out, old);
        const ResourceSnapshot before = TakeResourceSnapshot();
        EXPECT_EQ(_TQPcxFileSave(RefOf(fx.out), fx.block, 0, 0, closed, 0), 0);
        EXPECT_EQ(GetErrorStatus(), STATUS_NO_DIALOG);
        const HostDelta d = Since(before);
        // The output file must not be touched before the dialog is up: a new name stays absent and
        // an existing file keeps its bytes. A save cancelled later, by contrast, has already begun
        // the file and removes it.
        EXPECT_EQ(d.opens, 0);
        EXPECT_EQ(d.dialogOpens, 1);
        EXPECT_EQ(d.dialogCloses, 0);
        EXPECT_EQ(d.progressCalls, 0);
        EXPECT_EQ(FileExists(fx.out), existed);
        if (existed) {
            EXPECT_EQ(ReadFileBytes(fx.out), old);
        }
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

}  // namespace
