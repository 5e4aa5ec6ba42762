// module/progress_relay.h over the module: a callable that goes on gives the call's own result
// with every line seen; one that throws cancels the load or the save, which releases
// everything and leaves no file, and its exception comes out of the call.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "module/progress_relay.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives saves and loads with a C++ callable as the progress target. ModuleRelayProgress hands the
// inner lambda a target to pass to the module, then gives back that call's result or lets the
// callable's exception out. Reporter counts lines into the test's own variable, and resource
// snapshots around the calls show whether anything stayed held.
constexpr int32_t kLines = 12;

// Counts the lines; throws at throwAt (-1: never).
struct Reporter {
    // Points at the test's counter, so the const call operator can still count; the test resets it
    // between calls.
    int32_t* seen;
    int32_t throwAt;
    bool operator()(int32_t line, int32_t lines) const {
        if (line == throwAt) throw std::runtime_error("line " + std::to_string(line));
        EXPECT_EQ(lines, kLines);
        ++*seen;
        return true;
    }
};

TEST(ProgressRelay, ACallableThatGoesOnGivesTheCallsResult) {
    TempDir dir;
    const std::string pcx = dir.File("relay.pcx");
    HGLOBAL block = MakeBitmapBlock(RandomPicture(21, kLines, 8, 3));
    const ResourceSnapshot before = TakeResourceSnapshot();
    int32_t seen = 0;
    const Reporter report{&seen, -1};
    EXPECT_EQ(ModuleRelayProgress(report,
                                  [&](ProgressTarget target) {
                                      return _TQPcxFileSave(RefOf(pcx), block, target, 0, 0, 0);
                                  }),
              1);
    EXPECT_EQ(seen, kLines);
    seen = 0;
    HGLOBAL loaded = ModuleRelayProgress(
        report, [&](ProgressTarget target) { return _TQPcxFileLoad(RefOf(pcx), target, 0, 0, 0); });
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(seen, kLines);
    EXPECT_EQ(GetErrorStatus(), STATUS_OK);
    // Allows for one block, because loaded is still held at this point and is freed just below.
    EXPECT_TRUE(NothingHeldSince(before, 1));
    GlobalFree(loaded);
    GlobalFree(block);
}

TEST(ProgressRelay, AThrowingCallableCancelsAndItsExceptionComesOut) {
    TempDir dir;
    const std::string in = dir.File("in.pcx");
    const std::string out = dir.File("out.pcx");
    HGLOBAL block = MakeBitmapBlock(RandomPicture(21, kLines, 24, 4));
    // Without a callback the save still runs to the end and returns 1.
    ProgressRecord quiet{nullptr, nullptr};
    ASSERT_EQ(_TQPcxFileSave(RefOf(in), block, reinterpret_cast<ProgressTarget>(&quiet), 0, 0, 0),
              1);
    // The first line, one in the middle and the last, 11.
    for (const int32_t throwAt : {0, 5, kLines - 1}) {
        SCOPED_TRACE(throwAt);
        const ResourceSnapshot before = TakeResourceSnapshot();
        int32_t seen = 0;
        const Reporter report{&seen, throwAt};
        // Declared outside so that it can be checked after the throw, when the assignment has not
        // happened.
        HGLOBAL loaded = nullptr;
        EXPECT_THROW(
            loaded = ModuleRelayProgress(
                report,
                [&](ProgressTarget target) { return _TQPcxFileLoad(RefOf(in), target, 0, 0, 0); }),
            std::runtime_error);
        EXPECT_EQ(loaded, nullptr);
        EXPECT_EQ(GetErrorStatus(), STATUS_CANCELLED);
        EXPECT_EQ(seen, throwAt);
        seen = 0;
        // A plain try, because the message is checked as well as the type: the exception must be
        // the one Reporter threw.
        try {
            ModuleRelayProgress(report, [&](ProgressTarget target) {
                return _TQPcxFileSave(RefOf(out), block, target, 0, 0, 0);
            });
            ADD_FAILURE() << "the save did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "line " + std::to_string(throwAt));
        }
        EXPECT_EQ(GetErrorStatus(), STATUS_CANCELLED);
        EXPECT_EQ(seen, throwAt);
        EXPECT_FALSE(FileExists(out));
        // The snapshot was taken before the load, so this covers both cancelled calls.
        EXPECT_TRUE(NothingHeldSince(before));
    }
    GlobalFree(block);
}

}  // namespace
