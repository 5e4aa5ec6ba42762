// The structured-exception guards on 32-bit Windows: hardware faults as well as raised
// exceptions, the thread's handler chain left as it was found, release steps run during an
// unwind, and the module's entry points meeting a fault in a progress callback. Built at
// several optimisation levels (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "module/module_interface.h"
#include "platform/platform_guard.h"
#include "platform/windows_kernel.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr DWORD kSaverCode = 0xE0000001u;

// An access violation. The address comes through a volatile, so the compiler cannot see a
// null store (which it may drop, or turn into a trap instruction).
volatile uintptr_t g_unmapped = 16;

void Fault() {
    *reinterpret_cast<volatile int*>(g_unmapped) = 1;
}

TEST(SehGuard, AccessViolationIsCaughtOnlyByAGuardOfAnyCode) {
    const PlatformChainRecord* head = PlatformChainHead();
    EXPECT_EQ(PlatformGuard(PLATFORM_ANY_EXCEPTION, Fault), 0);
    EXPECT_EQ(PlatformChainHead(), head);

    int inner = -1;
    const int outer = PlatformGuard(PLATFORM_ANY_EXCEPTION, [&] {
        inner = PlatformGuard(kSaverCode, Fault);  // not its code: goes on outwards
    });
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(inner, -1);
    EXPECT_EQ(PlatformChainHead(), head);

    // Completed and C++-thrown bodies leave the chain as they found it too.
    EXPECT_EQ(PlatformGuard(kSaverCode, [] {}), 1);
    EXPECT_EQ(PlatformGuard(PLATFORM_ANY_EXCEPTION, [] { throw 3; }), 0);
    EXPECT_THROW(PlatformGuard(kSaverCode, [] { throw 4; }), int);
    EXPECT_EQ(PlatformChainHead(), head);
}

TEST(SehGuard, FinallyRunsItsReleaseDuringTheUnwindOfAFault) {
    const PlatformChainRecord* head = PlatformChainHead();
    int released = 0;
    int outerReleased = 0;
    const int completed = PlatformGuard(PLATFORM_ANY_EXCEPTION, [&] {
        PlatformFinally([&] { PlatformFinally(Fault, [&] { ++released; }); },
                        [&] { ++outerReleased; });
    });
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(outerReleased, 1);
    EXPECT_EQ(PlatformChainHead(), head);

    // A C++ exception runs the release once too, and goes on.
    released = 0;
    EXPECT_THROW(PlatformFinally([] { throw 5; }, [&] { ++released; }), int);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(PlatformChainHead(), head);
}

// A guard used again and again, deep in the stack, keeps working.
TEST(SehGuard, ManyRaisesInARow) {
    const PlatformChainRecord* head = PlatformChainHead();
    int caught = 0;
    for (int i = 0; i < 1000; ++i) {
        caught += 1 - PlatformGuard(kSaverCode, [] { RaiseException(kSaverCode, 0, 0, nullptr); });
    }
    EXPECT_EQ(caught, 1000);
    EXPECT_EQ(PlatformChainHead(), head);
}

int32_t FaultAtLineTwo(int32_t line, int32_t, int32_t, int32_t, void*) {
    if (line == 2) Fault();
    return 1;
}

// A load ends a fault in the caller's callback as a failed load; a save lets it go on to
// the caller's handler. Either way nothing is held and no file is left.
TEST(SehGuard, FaultInAProgressCallback) {
    TempDir dir;
    const std::string pcx = dir.File("in.pcx");
    const std::string out = dir.File("out.pcx");
    HGLOBAL block = MakeBitmapBlock(RandomPicture(33, 20, 8, 3));
    ProgressRecord quiet{[](int32_t, int32_t, int32_t, int32_t, void*) -> int32_t { return 1; },
                         nullptr};
    ASSERT_EQ(_TQPcxFileSave(RefOf(pcx), block, reinterpret_cast<ProgressTarget>(&quiet), 0, 0, 0),
              1);
    ProgressRecord faulting{FaultAtLineTwo, nullptr};
    const auto target = reinterpret_cast<ProgressTarget>(&faulting);

    ResourceSnapshot before = TakeResourceSnapshot();
    HGLOBAL loaded = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(PlatformGuard(PLATFORM_ANY_EXCEPTION,
                            [&] { loaded = _TQPcxFileLoad(RefOf(pcx), target, 0, 0, 0); }),
              1);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
    EXPECT_TRUE(NothingHeldSince(before));

    before = TakeResourceSnapshot();
    int32_t saved = -1;
    EXPECT_EQ(PlatformGuard(PLATFORM_ANY_EXCEPTION,
                            [&] { saved = _TQPcxFileSave(RefOf(out), block, target, 0, 0, 0); }),
              0);
    EXPECT_EQ(saved, -1);
    EXPECT_TRUE(NothingHeldSince(before));
    EXPECT_FALSE(FileExists(out));
    GlobalFree(block);
}

}  // namespace
