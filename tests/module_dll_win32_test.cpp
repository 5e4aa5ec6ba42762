// The shipped Tq7Pcx.dll itself, loaded with LoadLibrary and called through the addresses of
// its exports, as a Windows program calls it: a round trip, and faults and foreign exceptions
// raised in a progress callback passing through the DLL's frames. Its blocks come from
// kernel32 itself, which counts nothing, while this program's GlobalAlloc family is the
// counting test library's: blocks the DLL returns are read and freed through kernel32's own
// entry points, and the host library's counters check the files and the dialog.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "module/module_interface.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/temp_dir.h"

namespace {

using InfoCall = int32_t (*)(FileRef, ImageKind*);
using LoadCall = HGLOBAL (*)(FileRef, ProgressTarget, DialogArg, DialogArg, DialogArg);
using SaveCall = int32_t (*)(FileRef, HGLOBAL, ProgressTarget, DialogArg, DialogArg, DialogArg);

struct ShippedModule {
    HMODULE dll = LoadLibraryA(PCX_MODULE_PATH);
    InfoCall info =
        reinterpret_cast<InfoCall>(reinterpret_cast<void*>(GetProcAddress(dll, "_TQPcxFileInfo")));
    LoadCall load =
        reinterpret_cast<LoadCall>(reinterpret_cast<void*>(GetProcAddress(dll, "_TQPcxFileLoad")));
    SaveCall save =
        reinterpret_cast<SaveCall>(reinterpret_cast<void*>(GetProcAddress(dll, "_TQPcxFileSave")));
    ~ShippedModule() {
        if (dll != nullptr) FreeLibrary(dll);
    }
    bool Whole() const { return info != nullptr && load != nullptr && save != nullptr; }
};

// kernel32's own global-memory calls, for the blocks the DLL allocates. (GlobalFlags is not
// among the counted calls: this program's GlobalFlags is kernel32's, and gives its lock count.)
struct Kernel32Memory {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SIZE_T(WINAPI* size)(HGLOBAL) = Get<SIZE_T(WINAPI*)(HGLOBAL)>("GlobalSize");
    LPVOID(WINAPI* lock)(HGLOBAL) = Get<LPVOID(WINAPI*)(HGLOBAL)>("GlobalLock");
    BOOL(WINAPI* unlock)(HGLOBAL) = Get<BOOL(WINAPI*)(HGLOBAL)>("GlobalUnlock");
    HGLOBAL(WINAPI* free)(HGLOBAL) = Get<HGLOBAL(WINAPI*)(HGLOBAL)>("GlobalFree");

    template <class Call>
    Call Get(const char* name) const {
        return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
    }
};

// A counted copy of a block the DLL made, which the test support can read.
HGLOBAL CountedCopy(const Kernel32Memory& k, HGLOBAL foreign) {
    const SIZE_T size = k.size(foreign);
    const void* from = k.lock(foreign);
    if (size == 0 || from == nullptr) return nullptr;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(copy), from, size);
    GlobalUnlock(copy);
    k.unlock(foreign);
    return copy;
}

volatile uintptr_t g_unmapped = 16;
constexpr DWORD kForeignCode = 0xE0000002u;

int32_t GoOn(int32_t, int32_t, int32_t, int32_t, void*) {
    return 1;
}
int32_t FaultAtLineTwo(int32_t line, int32_t, int32_t, int32_t, void*) {
    if (line == 2) *reinterpret_cast<volatile int*>(g_unmapped) = 1;
    return 1;
}
int32_t RaiseAtLineTwo(int32_t line, int32_t, int32_t, int32_t, void*) {
    if (line == 2) RaiseException(kForeignCode, 0, 0, nullptr);
    return 1;
}

ProgressTarget TargetOf(ProgressRecord* record) {
    return reinterpret_cast<ProgressTarget>(record);
}

TEST(ShippedDll, RoundTripThroughTheExports) {
    ShippedModule module;
    ASSERT_TRUE(module.Whole());
    TempDir dir;
    const std::string pcx = dir.File("out.pcx");
    const Picture picture = RandomPicture(37, 11, 8, 4);
    HGLOBAL block = MakeBitmapBlock(picture);
    ProgressRecord quiet{GoOn, nullptr};
    ASSERT_EQ(module.save(RefOf(pcx), block, TargetOf(&quiet), 0, 0, 0), 1);
    ImageKind kind{};
    ASSERT_EQ(module.info(RefOf(pcx), &kind), 1);
    EXPECT_EQ(kind.Width, 37);
    EXPECT_EQ(kind.Height, 11);
    HGLOBAL loaded = module.load(RefOf(pcx), TargetOf(&quiet), 0, 0, 0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(GetErrorStatus(), STATUS_OK);
    const Kernel32Memory kernel;
    HGLOBAL copy = CountedCopy(kernel, loaded);
    Picture again;
    ASSERT_TRUE(ReadBitmapBlock(copy, &again));
    EXPECT_TRUE(SamePicture(picture, again));
    EXPECT_EQ(GlobalFlags(loaded) & GMEM_LOCKCOUNT, 0u) << "the DLL left its block locked";
    EXPECT_EQ(kernel.free(loaded), nullptr);
    GlobalFree(copy);
    GlobalFree(block);
}

// A fault in the callback ends the load as a failure inside the DLL; in a save it, and a
// foreign exception, pass through the DLL's frames to this program's guard. No file is left
// open, no dialog, no output file; the caller's block stays whole and unlocked.
TEST(ShippedDll, ExceptionsFromACallbackPassThroughTheDll) {
    ShippedModule module;
    ASSERT_TRUE(module.Whole());
    TempDir dir;
    const std::string pcx = dir.File("in.pcx");
    const std::string out = dir.File("out.pcx");
    HGLOBAL block = MakeBitmapBlock(RandomPicture(41, 9, 24, 5));
    ProgressRecord quiet{GoOn, nullptr};
    ASSERT_EQ(module.save(RefOf(pcx), block, TargetOf(&quiet), 0, 0, 0), 1);
    const HostDebugCounters before = HostDebugGetCounters();

    ProgressRecord faulting{FaultAtLineTwo, nullptr};
    HGLOBAL loaded = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(
        PlatformGuard(PLATFORM_ANY_EXCEPTION,
                      [&] { loaded = module.load(RefOf(pcx), TargetOf(&faulting), 0, 0, 0); }),
        1);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);

    ProgressRecord raising{RaiseAtLineTwo, nullptr};
    for (ProgressRecord* record : {&faulting, &raising}) {
        int32_t saved = -1;
        const DWORD code = record == &raising ? kForeignCode : PLATFORM_ANY_EXCEPTION;
        EXPECT_EQ(
            PlatformGuard(
                code, [&] { saved = module.save(RefOf(out), block, TargetOf(record), 0, 0, 0); }),
            0);
        EXPECT_EQ(saved, -1);
        EXPECT_FALSE(FileExists(out));
    }
    const HostDebugCounters after = HostDebugGetCounters();
    EXPECT_EQ(after.openDataFiles, before.openDataFiles);
    EXPECT_EQ(after.dialogOpens - before.dialogOpens, after.dialogCloses - before.dialogCloses);
    // The block is still the caller's, with no lock left by the failed saves (kernel32's own
    // count: the DLL locks it through kernel32).
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

}  // namespace
