// The kernel stand-in: movable blocks, their debug counters, and structured exceptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/kernel_debug.h"
#include "platform/platform_guard.h"
#include "platform/windows_kernel.h"

namespace {

// Exercises the platform layer's global memory blocks and its exception guards. The memory tests
// mostly compare counter snapshots taken before and after, not absolute values, since the counters
// carry over from one test to the next. The exception tests run lambdas through PlatformGuard,
// which gives 1 when the body completes and 0 when it caught something, and PlatformFinally;
// variables set inside the bodies show which statements were reached.
TEST(GlobalMemory, MovableBlockLifecycleIsCounted) {
    const GlobalDebugCounters before = GlobalDebugGetCounters();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    EXPECT_EQ(GlobalDebugGetCounters().liveBlocks, before.liveBlocks + 1);

    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + 100, 0), 100);
    EXPECT_EQ(GlobalHandle(p), h);
    // A second lock returns the same address and adds to the count, so two unlocks are needed.
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalDebugGetCounters().locks, before.locks + 2);
    EXPECT_TRUE(GlobalUnlock(h));   // still locked once
    EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
    EXPECT_FALSE(GlobalUnlock(h));  // nothing to unlock
    EXPECT_EQ(GlobalDebugGetCounters().locks, before.locks);

    EXPECT_EQ(GlobalFree(h), nullptr);
    const GlobalDebugCounters after = GlobalDebugGetCounters();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.liveBytes, before.liveBytes);
    // A running total, unlike the live counts: freeing does not lower it.
    EXPECT_EQ(after.allocations, before.allocations + 1);
}

TEST(GlobalMemory, UnknownHandlesFailCleanly) {
    int local = 0;
    HGLOBAL h = GlobalAlloc(GHND, 8);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(GlobalFree(h), nullptr);
    // Three kinds of bad handle: null, one already freed, and an address that was never allocated.
    for (HGLOBAL bad : {static_cast<HGLOBAL>(nullptr), h, static_cast<HGLOBAL>(&local)}) {
        EXPECT_EQ(GlobalLock(bad), nullptr);
        EXPECT_FALSE(GlobalUnlock(bad));
        EXPECT_EQ(GlobalSize(bad), 0u);
        // Failure is reported by handing the handle back, success by null, so for the null handle
        // the result alone cannot tell them apart.
        EXPECT_EQ(GlobalFree(bad), bad);
    }
    EXPECT_EQ(GlobalHandle(&local), nullptr);
}

TEST(GlobalMemory, FreeingALockedBlockKeepsItsLockCounted) {
    const int64_t locks = GlobalDebugGetCounters().locks;
    HGLOBAL h = GlobalAlloc(GHND, 16);
    ASSERT_NE(GlobalLock(h), nullptr);
    // Freed on purpose while locked. The lock count stays one higher afterwards, so other tests
    // must measure differences.
    GlobalFree(h);
    // The lock was never released, so a test comparing counters sees it.
    EXPECT_EQ(GlobalDebugGetCounters().locks, locks + 1);
}

TEST(GlobalMemory, FixedBlockHandleIsItsAddress) {
    HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 32);
    ASSERT_NE(h, nullptr);
    // A fixed block has no separate handle, so locking it yields the same value.
    EXPECT_EQ(GlobalLock(h), h);
    EXPECT_EQ(GlobalHandle(h), h);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, FailsTheNthAllocationOnce) {
    // Counts down over the allocations that follow: the first two succeed, the third fails, and
    // the count is then 0, which lets the fourth and fifth through.
    GlobalDebugFailAllocation(3);
    EXPECT_EQ(GlobalDebugPendingFailure(), 3);
    std::vector<HGLOBAL> got;
    for (int i = 0; i < 5; ++i) got.push_back(GlobalAlloc(GHND, 4));
    EXPECT_NE(got[0], nullptr);
    EXPECT_NE(got[1], nullptr);
    EXPECT_EQ(got[2], nullptr);
    EXPECT_NE(got[3], nullptr);
    EXPECT_NE(got[4], nullptr);
    EXPECT_EQ(GlobalDebugPendingFailure(), 0);
    for (HGLOBAL h : got) {
        if (h != nullptr) GlobalFree(h);
    }
    GlobalDebugFailAllocation(0);
}

TEST(GlobalMemory, LargeBlocksAreZeroAndTracked) {
    GlobalDebugResetPeak();
    // Taken after the peak is reset, as the baseline for the peak check below.
    const int64_t base = GlobalDebugGetCounters().liveBytes;
    const SIZE_T size = SIZE_T{64} << 20;
    HGLOBAL h = GlobalAlloc(GHND, size);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[size - 1], 0);
    // Writes every byte, showing that the whole 64 MiB is usable and not just the two ends read
    // above.
    std::memset(p, 0xAB, size);
    EXPECT_EQ(GlobalHandle(p + 0), h);
    GlobalUnlock(h);
    const GlobalDebugCounters c = GlobalDebugGetCounters();
    EXPECT_EQ(c.largestRequest, static_cast<int64_t>(size));
    EXPECT_GE(c.peakLiveBytes, base + static_cast<int64_t>(size));
    GlobalFree(h);
}

TEST(GlobalMemory, AbsurdRequestFails) {
    // So close to the top of SIZE_T that adding more than 16 bytes to it would wrap round to a
    // small size.
    EXPECT_EQ(GlobalAlloc(GHND, SIZE_MAX - 16), nullptr);
}

constexpr DWORD kCode = 0xE0000001u;

TEST(Exceptions, GuardCatchesItsCodeOnly) {
    int reached = 0;
    EXPECT_EQ(PlatformGuard(kCode, [&] { reached = 1; }), 1);
    EXPECT_EQ(reached, 1);

    EXPECT_EQ(PlatformGuard(kCode,
                            [&] {
                                RaiseException(kCode, 0, 0, nullptr);
                                // Never runs, as the raise leaves the body; reached keeps the 1
                                // from the first guard.
                                reached = 2;
                            }),
              0);
    EXPECT_EQ(reached, 1);

    // Another code passes through the inner guard to an outer one.
    int inner = -1;
    // The exception leaves the inner PlatformGuard before it returns, so inner is never assigned
    // and keeps its -1.
    const int outer = PlatformGuard(PLATFORM_ANY_EXCEPTION, [&] {
        inner = PlatformGuard(kCode, [] { RaiseException(0xE0000002u, 0, 0, nullptr); });
    });
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(inner, -1);
}

TEST(Exceptions, FinallyReleasesOnlyWhenAnExceptionPassesAndLetsItGoOn) {
    constexpr DWORD kOther = 0xE0000002u;
    int released = 0;
    int after = 0;
    // A body that completes does not run the release, so cleanup on the normal path is up to the
    // caller.
    PlatformFinally([&] { after = 1; }, [&] { ++released; });
    EXPECT_EQ(after, 1);
    EXPECT_EQ(released, 0);

    // The outer guard accepts only the raised code: it sees the same exception.
    const int completed = PlatformGuard(kOther, [&] {
        PlatformFinally(
            [&] {
                RaiseException(kOther, 0, 0, nullptr);
                after = 2;
            },
            [&] { ++released; });
        // Skipped as well: once the release has run, the exception goes on past this line to the
        // guard, and after stays 1.
        after = 3;
    });
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(after, 1);
}

TEST(Exceptions, AnyGuardCatchesEverything) {
    EXPECT_EQ(PlatformGuard(PLATFORM_ANY_EXCEPTION, [] { RaiseException(7, 0, 0, nullptr); }), 0);
    // A C++ throw is caught too, not just codes from RaiseException.
    EXPECT_EQ(PlatformGuard(PLATFORM_ANY_EXCEPTION, [] { throw 42; }), 0);
}

}  // namespace
