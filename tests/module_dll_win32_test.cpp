// The shipped Tq7Pcx.dll itself, loaded with LoadLibrary and called through the addresses of
// its exports, as a Windows program calls it: a round trip; faults and foreign exceptions
// raised in a progress callback passing through the DLL's frames; a C++ callback that catches
// its own exception and cancels; and what a failed save does to a file of the same name. The
// DLL imports the shipped Tq7Com.dll, not the test build this program links: its error status
// is read through that DLL's own export, and a file it left open shows as a file that cannot
// be opened for exclusive use. Its blocks come from kernel32 itself, which counts nothing,
// while this program's GlobalAlloc family is the counting test library's: blocks the DLL
// returns are read and freed through kernel32's own entry points.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/module_interface.h"
#include "platform/platform_guard.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/temp_dir.h"

namespace {

using InfoCall = int32_t(__cdecl*)(FileRef, ImageKind*);
using LoadCall = HGLOBAL(__cdecl*)(FileRef, ProgressTarget, DialogArg, DialogArg, DialogArg);
using SaveCall = int32_t(__cdecl*)(FileRef, HGLOBAL, ProgressTarget, DialogArg, DialogArg,
                                   DialogArg);
using StatusCall = int32_t(__cdecl*)(void);

struct ShippedModule {
    HMODULE dll = LoadLibraryA(PCX_MODULE_PATH);
    InfoCall info =
        reinterpret_cast<InfoCall>(reinterpret_cast<void*>(GetProcAddress(dll, "_TQPcxFileInfo")));
    LoadCall load =
        reinterpret_cast<LoadCall>(reinterpret_cast<void*>(GetProcAddress(dll, "_TQPcxFileLoad")));
    SaveCall save =
        reinterpret_cast<SaveCall>(reinterpret_cast<void*>(GetProcAddress(dll, "_TQPcxFileSave")));
    // The host library the DLL imports, loaded with it.
    StatusCall status = reinterpret_cast<StatusCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("Tq7Com.dll"), "GetErrorStatus")));
    ~ShippedModule() {
        if (dll != nullptr) FreeLibrary(dll);
    }
    bool Whole() const {
        return info != nullptr && load != nullptr && save != nullptr && status != nullptr;
    }
};

// Whether no handle is open on the file: it opens for exclusive use only then.
bool NotHeld(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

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

int32_t HOST_CALL GoOn(int32_t, int32_t, int32_t, int32_t, void*) {
    return 1;
}
int32_t HOST_CALL FaultAtLineTwo(int32_t line, int32_t, int32_t, int32_t, void*) {
    if (line == 2) *reinterpret_cast<volatile int*>(g_unmapped) = 1;
    return 1;
}
int32_t HOST_CALL RaiseAtLineTwo(int32_t line, int32_t, int32_t, int32_t, void*) {
    if (line == 2) RaiseException(kForeignCode, 0, 0, nullptr);
    return 1;
}

// The work a C++ callback does, which throws at line 2.
void ReportLine(int32_t line, std::vector<int32_t>& seen) {
    if (line == 2) throw std::runtime_error("the caller's own failure");
    seen.push_back(line);
}

// A C++ callback as the header asks for one: its exception stays inside it and cancels.
int32_t HOST_CALL CatchingAtLineTwo(int32_t line, int32_t, int32_t, int32_t, void* context) {
    try {
        ReportLine(line, *static_cast<std::vector<int32_t>*>(context));
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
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
    EXPECT_EQ(module.status(), STATUS_OK);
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
// open, no output file; the caller's block stays whole and unlocked.
TEST(ShippedDll, ExceptionsFromACallbackPassThroughTheDll) {
    ShippedModule module;
    ASSERT_TRUE(module.Whole());
    TempDir dir;
    const std::string pcx = dir.File("in.pcx");
    const std::string out = dir.File("out.pcx");
    HGLOBAL block = MakeBitmapBlock(RandomPicture(41, 9, 24, 5));
    ProgressRecord quiet{GoOn, nullptr};
    ASSERT_EQ(module.save(RefOf(pcx), block, TargetOf(&quiet), 0, 0, 0), 1);

    ProgressRecord faulting{FaultAtLineTwo, nullptr};
    HGLOBAL loaded = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(
        PlatformGuard(PLATFORM_ANY_EXCEPTION,
                      [&] { loaded = module.load(RefOf(pcx), TargetOf(&faulting), 0, 0, 0); }),
        1);
    EXPECT_EQ(loaded, nullptr);
    EXPECT_EQ(module.status(), STATUS_FAILED);
    EXPECT_TRUE(NotHeld(pcx));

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
    EXPECT_TRUE(NotHeld(pcx));
    // The block is still the caller's, with no lock left by the failed saves (kernel32's own
    // count: the DLL locks it through kernel32).
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

// A C++ callback that catches its own exception and returns 0 cancels a load and a save: no
// block, no output file, no file left open, the caller's block unlocked, status cancelled.
TEST(ShippedDll, ACallbackThatCatchesItsOwnExceptionCancels) {
    ShippedModule module;
    ASSERT_TRUE(module.Whole());
    TempDir dir;
    const std::string pcx = dir.File("in.pcx");
    const std::string out = dir.File("out.pcx");
    HGLOBAL block = MakeBitmapBlock(RandomPicture(23, 7, 8, 6));
    ProgressRecord quiet{GoOn, nullptr};
    ASSERT_EQ(module.save(RefOf(pcx), block, TargetOf(&quiet), 0, 0, 0), 1);

    std::vector<int32_t> seen;
    ProgressRecord catching{CatchingAtLineTwo, &seen};
    EXPECT_EQ(module.load(RefOf(pcx), TargetOf(&catching), 0, 0, 0), nullptr);
    EXPECT_EQ(module.status(), STATUS_CANCELLED);
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(NotHeld(pcx));

    seen.clear();
    EXPECT_EQ(module.save(RefOf(out), block, TargetOf(&catching), 0, 0, 0), 0);
    EXPECT_EQ(module.status(), STATUS_CANCELLED);
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1}));
    EXPECT_FALSE(FileExists(out));
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

// A save creates or truncates its file before the first line: one that fails after that
// deletes the file, and with it an existing file of that name. A save refused before, for a
// bit depth it does not write, leaves the existing file as it was.
TEST(ShippedDll, AFailedSaveDeletesAnExistingFileOnlyOnceItHasCreatedIt) {
    ShippedModule module;
    ASSERT_TRUE(module.Whole());
    TempDir dir;
    const std::string out = dir.File("existing.pcx");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    HGLOBAL block = MakeBitmapBlock(RandomPicture(19, 5, 24, 7));
    HGLOBAL sixteen = MakeBitmapBlock(RandomPicture(19, 5, 24, 7));
    EditBitmapHeader(sixteen, [](BITMAPINFOHEADER& h) { h.biBitCount = 16; });
    std::vector<int32_t> seen;
    ProgressRecord cancelling{CatchingAtLineTwo, &seen};

    WriteFileBytes(out, old);
    EXPECT_EQ(module.save(RefOf(out), sixteen, TargetOf(&cancelling), 0, 0, 0), 0);
    EXPECT_EQ(module.status(), STATUS_BAD_DEPTH);
    ASSERT_TRUE(FileExists(out));
    EXPECT_EQ(ReadFileBytes(out), old);

    EXPECT_EQ(module.save(RefOf(out), block, TargetOf(&cancelling), 0, 0, 0), 0);
    EXPECT_EQ(module.status(), STATUS_CANCELLED);
    EXPECT_FALSE(FileExists(out)) << "the old file survived a save that had truncated it";
    GlobalFree(sixteen);
    GlobalFree(block);
}

}  // namespace
