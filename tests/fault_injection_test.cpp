// Faults in the middle of a load or a save: every allocation failed in turn, and writes that
// fail for real at a file-size limit. Each must leave nothing held and no file behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "module/module_interface.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/os_support.h"
#include "tests/support/pcx_bytes.h"
#include "tests/support/progress_log.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file of each loadable layout, 21 x 4 pixels, with its trailer where it needs one.
std::vector<Bytes> OneFilePerLayout() {
    struct Layout {
        uint8_t bits, planes;
        uint16_t bytesPerLine;
    };
    const Layout layouts[] = {{1, 1, 4}, {1, 4, 4}, {4, 1, 12}, {8, 1, 22}, {8, 3, 22}};
    std::vector<Bytes> files;
    for (const Layout& l : layouts) {
        PcxHeaderFields f;
        f.bitsPerPixel = l.bits;
        f.planes = l.planes;
        f.xmax = 20;
        f.ymax = 3;
        f.bytesPerLine = l.bytesPerLine;
        const uint32_t lineBytes = uint32_t{l.bytesPerLine} * l.planes;
        Bytes raw(4 * lineBytes);
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 13 + i / 7);
        std::array<uint8_t, 768> trailer{};
        trailer.fill(77);
        const bool needsTrailer = l.bits == 8 && l.planes == 1;
        files.push_back(
            MakePcxFile(f, EncodeLines(raw, lineBytes), needsTrailer ? &trailer : nullptr));
    }
    return files;
}

// Fails the 1st, 2nd, ... allocation of op() until it runs without meeting the fault. op
// returns whether it succeeded; every failed run is checked by failed(). Returns the number
// of allocations that were failed.
template <class Op, class Check>
int64_t FailEachAllocation(Op op, Check failed) {
    for (int64_t n = 1; n < 100; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        GlobalDebugFailAllocation(n);
        const bool ok = op();
        const bool faultFired = GlobalDebugPendingFailure() == 0;
        GlobalDebugFailAllocation(0);
        if (!faultFired) {
            EXPECT_TRUE(ok) << "ran to the end without the fault, yet failed";
            return n - 1;
        }
        EXPECT_FALSE(ok);
        failed();
    }
    ADD_FAILURE() << "the fault still fired after 100 allocations";
    return 0;
}

TEST(FaultInjection, EveryAllocationOfALoadFailedInTurn) {
    TempDir dir;
    const std::string path = dir.File("in.pcx");
    DialogPipe pipe;
    for (const Bytes& file : OneFilePerLayout()) {
        SCOPED_TRACE(testing::Message() << int{file[3]} << " bits, " << int{file[65]} << " planes");
        WriteFileBytes(path, file);
        ResourceSnapshot before = TakeResourceSnapshot();
        const int64_t failures = FailEachAllocation(
            [&] {
                before = TakeResourceSnapshot();
                // Target 0: the module's own dialog must be closed on each failure too.
                HGLOBAL block = _TQPcxFileLoad(RefOf(path), 0, 0, pipe.Descriptor(), 0);
                const bool ok = block != nullptr && GetErrorStatus() == STATUS_OK;
                EXPECT_TRUE(NothingHeldSince(before, block != nullptr ? 1 : 0));
                GlobalFree(block);
                return ok;
            },
            [&] {
                EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
                const HostDebugCounters now = HostDebugGetCounters();
                EXPECT_EQ(now.dialogOpens - before.host.dialogOpens, 1);
                EXPECT_EQ(now.dialogCloses - before.host.dialogCloses, 1);
                EXPECT_TRUE(NothingHeldSince(before));
            });
        // The file block, the bitmap and the two line buffers.
        EXPECT_GE(failures, 4);
    }
}

TEST(FaultInjection, EveryAllocationOfASaveFailedInTurn) {
    TempDir dir;
    const std::string path = dir.File("out.pcx");
    DialogPipe pipe;
    for (int32_t bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        HGLOBAL block = MakeBitmapBlock(RandomPicture(21, 4, bits, 8));
        ResourceSnapshot before = TakeResourceSnapshot();
        const int64_t failures = FailEachAllocation(
            [&] {
                before = TakeResourceSnapshot();
                const int32_t saved =
                    _TQPcxFileSave(RefOf(path), block, 0, 0, pipe.Descriptor(), 0);
                EXPECT_TRUE(NothingHeldSince(before));
                return saved == 1 && GetErrorStatus() == STATUS_OK;
            },
            [&] {
                EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
                EXPECT_FALSE(FileExists(path));
                const HostDebugCounters now = HostDebugGetCounters();
                EXPECT_EQ(now.dialogOpens - before.host.dialogOpens, 1);
                EXPECT_EQ(now.dialogCloses - before.host.dialogCloses, 1);
            });
        EXPECT_GE(failures, 2);  // the plane and output buffers
        EXPECT_TRUE(FileExists(path));
        GlobalFree(block);
    }
}

// Bits of the limited child's exit code, one per check that failed.
enum ChildFailure {
    kSaved = 1,
    kWrongStatus = 2,
    kHeld = 4,
    kFileLeft = 8,
};

// Saves the block in a child process whose files may not grow beyond limit bytes. Returns
// the child's failure bits (254 when the limit could not be set).
int SaveUnderFileSizeLimit(HGLOBAL block, const std::string& path, uint64_t limit) {
    return RunWithFileSizeLimit(limit, [&] {
        int failures = 0;
        const ResourceSnapshot before = TakeResourceSnapshot();
        ProgressLog log;
        if (_TQPcxFileSave(RefOf(path), block, log.Target(), 0, 0, 0) != 0) failures |= kSaved;
        if (GetErrorStatus() != STATUS_FAILED) failures |= kWrongStatus;
        if (!NothingHeldSince(before)) failures |= kHeld;
        if (FileExists(path)) failures |= kFileLeft;
        return failures;
    });
}

TEST(FaultInjection, WritesThatFailAtAFileSizeLimit) {
    if (const char* why = FileSizeLimitUnavailable()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string path = dir.File("limited.pcx");
    for (int32_t bits : {8, 24}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        HGLOBAL block = MakeBitmapBlock(RandomPicture(300, 40, bits, 21));
        const ResourceSnapshot before = TakeResourceSnapshot();
        ProgressLog log;
        ASSERT_EQ(_TQPcxFileSave(RefOf(path), block, log.Target(), 0, 0, 0), 1);
        const uint64_t full = ReadFileBytes(path).size();
        std::remove(path.c_str());

        std::vector<std::pair<const char*, uint64_t>> limits = {
            {"inside the header", 100},
            {"the header and nothing more", 128},
            {"a few hundred bytes", 400},
            {"all but the last byte", full - 1},
        };
        if (bits == 8) limits.push_back({"all but the trailer", full - 769});
        for (const auto& [name, limit] : limits) {
            SCOPED_TRACE(name);
            EXPECT_EQ(SaveUnderFileSizeLimit(block, path, limit), 0);
            EXPECT_FALSE(FileExists(path));
        }
        // The same save within a limit of exactly its size succeeds.
        const auto wholeSave = [&] {
            ProgressLog childLog;
            return _TQPcxFileSave(RefOf(path), block, childLog.Target(), 0, 0, 0) == 1 ? 0 : 1;
        };
        EXPECT_EQ(RunWithFileSizeLimit(full, wholeSave), 0);
        EXPECT_EQ(ReadFileBytes(path).size(), full);
        std::remove(path.c_str());
        EXPECT_TRUE(NothingHeldSince(before));
        GlobalFree(block);
    }
}

}  // namespace
