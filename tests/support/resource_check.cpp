/*
 * Compares the debug counters of global memory and of the host library before and after a call. A
 * test takes a snapshot, makes the call and passes the snapshot to NothingHeldSince.
 */
#include "tests/support/resource_check.h"

ResourceSnapshot TakeResourceSnapshot() {
    return ResourceSnapshot{GlobalDebugGetCounters(), HostDebugGetCounters()};
}

::testing::AssertionResult NothingHeldSince(const ResourceSnapshot& before, int64_t extraBlocks) {
    const ResourceSnapshot now = TakeResourceSnapshot();
    // Differences, so blocks held earlier do not count: 3 before and 4 now pass only with
    // extraBlocks 1.
    const int64_t blocks = now.memory.liveBlocks - before.memory.liveBlocks;
    const int64_t locks = now.memory.locks - before.memory.locks;
    const int64_t files = now.host.openDataFiles - before.host.openDataFiles;
    if (blocks == extraBlocks && locks == 0 && files == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "left behind: " << blocks << " blocks (expected " << extraBlocks << "), " << locks
           << " locks, " << files << " open data files";
}
