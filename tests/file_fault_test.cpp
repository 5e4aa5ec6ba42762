// The host's file calls failed one at a time, as the system would fail them: describe, load
// and save run with the 1st, 2nd, ... open, read, write and size call failing in turn, until a
// run meets no fault. Every failed run ends with status 6, nothing held, and (a save) no file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "module/module_interface.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/progress_log.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr HostFileCall kCalls[] = {HOST_FILE_OPEN, HOST_FILE_READ, HOST_FILE_WRITE, HOST_FILE_SIZE};
const char* const kCallNames[] = {"open", "read", "write", "size"};

struct Operation {
    const char* name;
    std::function<bool()> run;  // whether the call succeeded; releases what it got
    bool writes;                // whether it makes the file at the output path
    // How many calls of each kind it makes, at least (open, read, write, size).
    int64_t least[4];
};

// Fails the 1st, 2nd, ... call of the kind during op until op runs without meeting the fault;
// returns how many runs failed.
int64_t FailEachCall(const Operation& op, HostFileCall call, const std::string& output) {
    for (int64_t n = 1; n < 2000; ++n) {
        SCOPED_TRACE(testing::Message() << kCallNames[call] << " call " << n << " fails");
        const ResourceSnapshot before = TakeResourceSnapshot();
        HostDebugFailFileCall(call, n);
        const bool ok = op.run();
        const bool fired = HostDebugPendingFileFailure(call) == 0;
        HostDebugFailFileCall(call, 0);
        EXPECT_TRUE(NothingHeldSince(before));
        if (!fired) {
            EXPECT_TRUE(ok) << "ran without the fault, yet failed";
            return n - 1;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
        if (op.writes) {
            EXPECT_FALSE(FileExists(output));
        }
    }
    ADD_FAILURE() << "the fault still fired after 2000 calls";
    return 0;
}

TEST(FileFaults, EveryFileCallOfDescribeLoadAndSaveFailedInTurn) {
    TempDir dir;
    const std::string input = dir.File("in.pcx");
    const std::string output = dir.File("out.pcx");
    // A file of several 32767-byte reads, and a bitmap whose save takes many writes.
    HGLOBAL picture = MakeBitmapBlock(RandomPicture(300, 300, 8, 5));
    ASSERT_EQ(_TQPcxFileSave(RefOf(input), picture, SilentTarget(), 0, 0, 0), 1);
    ASSERT_GT(ReadFileBytes(input).size(), size_t{3 * 32767});

    const std::vector<Operation> operations = {
        {"describe",
         [&] {
             ImageKind kind{};
             return _TQPcxFileInfo(RefOf(input), &kind) == 1 && GetErrorStatus() == STATUS_OK;
         },
         false,
         {1, 1, 0, 1}},
        {"load",
         [&] {
             HGLOBAL block = _TQPcxFileLoad(RefOf(input), SilentTarget(), 0, 0, 0);
             const bool ok = block != nullptr && GetErrorStatus() == STATUS_OK;
             GlobalFree(block);
             return ok;
         },
         false,
         {2, 4, 0, 2}},
        {"save",
         [&] {
             const bool ok = _TQPcxFileSave(RefOf(output), picture, SilentTarget(), 0, 0, 0) == 1 &&
                             GetErrorStatus() == STATUS_OK;
             std::remove(output.c_str());
             return ok;
         },
         true,
         {1, 0, 2, 0}},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        for (HostFileCall call : kCalls) {
            const int64_t failed = FailEachCall(op, call, output);
            EXPECT_GE(failed, op.least[call]) << kCallNames[call] << " calls";
            if (op.least[call] == 0) {
                EXPECT_EQ(failed, 0) << kCallNames[call] << " calls";
            }
        }
    }
    GlobalFree(picture);
}

}  // namespace
