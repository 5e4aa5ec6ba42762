// Progress callbacks that raise exceptions, call the module again, or meet a failing write,
// and saves through symbolic links. Whatever happens, a failed call leaves nothing held, no
// partial file anywhere and the status of a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "module/module_interface.h"
#include "platform/platform_guard.h"
#include "tests/support/bitmap_picture.h"
#include "tests/support/os_support.h"
#include "tests/support/progress_log.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr DWORD kOtherCode = 0xE0000002u;  // not the module's write-failure code
constexpr int32_t kLines = 40;
constexpr int32_t kActLine = 3;

// What the callback does at kActLine.
enum class Act { kGoOn, kCancel, kRaise };
// What it does at every line before that: nothing, or call an entry point of the module,
// which sets a status of its own.
enum class Reenter { kNone, kInfo, kCancelledSave };

struct Hostile {
    Act act = Act::kGoOn;
    Reenter reenter = Reenter::kNone;
    std::string infoFile;   // a PCX file for the re-entrant info call
    std::string nestedOut;  // where the re-entrant save writes
    HGLOBAL nestedBlock = nullptr;
    ProgressRecord record{&Hostile::Callback, this};

    ProgressTarget Target() { return reinterpret_cast<ProgressTarget>(&record); }

    static int32_t Callback(int32_t line, int32_t, int32_t, int32_t, void* context) {
        auto* self = static_cast<Hostile*>(context);
        if (line <= kActLine) self->Reentry();
        if (line != kActLine) return 1;
        if (self->act == Act::kRaise) RaiseException(kOtherCode, 0, 0, nullptr);
        return self->act == Act::kCancel ? 0 : 1;
    }

    void Reentry() {
        if (reenter == Reenter::kInfo) {
            ImageKind kind;
            _TQPcxFileInfo(RefOf(infoFile), &kind);  // leaves status 0
        } else if (reenter == Reenter::kCancelledSave) {
            ProgressLog cancelAtOnce(0);
            _TQPcxFileSave(RefOf(nestedOut), nestedBlock, cancelAtOnce.Target(), 0, 0, 0);
        }
    }
};

// The names in a directory, without . and ..
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool IsLink(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

struct Fixture {
    TempDir dir;
    TempDir other;  // the re-entrant calls' files, apart from the directory under test
    HGLOBAL block = MakeBitmapBlock(RandomPicture(300, kLines, 8, 5));
    HGLOBAL nestedBlock = MakeBitmapBlock(RandomPicture(9, 4, 24, 6));
    std::string infoFile = other.File("info.pcx");

    Fixture() {
        EXPECT_EQ(_TQPcxFileSave(RefOf(infoFile), nestedBlock, SilentTarget(), 0, 0, 0), 1);
    }
    ~Fixture() {
        GlobalFree(block);
        GlobalFree(nestedBlock);
    }

    // target.pcx, or link.pcx pointing at an existing target.pcx.
    std::string OutputName(bool throughLink) {
        const std::string target = dir.File("target.pcx");
        if (!throughLink) return target;
        WriteFileBytes(target, {1, 2, 3});
        const std::string link = dir.File("link.pcx");
        std::error_code error;
        std::filesystem::create_symlink("target.pcx", link, error);
        EXPECT_FALSE(error) << error.message();
        return link;
    }

    void Arm(Hostile* h) {
        h->infoFile = infoFile;
        h->nestedOut = other.File("nested.pcx");
        h->nestedBlock = nestedBlock;
    }
};

struct SaveCase {
    const char* name;
    Act act;
    Reenter reenter;
    bool throughLink;
    int32_t status;  // after the failed save
};

// Every failed save through a name, straight or through a link to an existing file: the
// exception (if any) reaches the caller, nothing is held, the block is the caller's still,
// the status is that of the failure, and only the link (if any) is left in the directory.
TEST(HostileCallback, FailedSaveReleasesEverythingAndLeavesNoFile) {
    const SaveCase cases[] = {
        {"another exception", Act::kRaise, Reenter::kNone, false, STATUS_FAILED},
        {"another exception after re-entry", Act::kRaise, Reenter::kInfo, false, STATUS_FAILED},
        {"another exception through a link", Act::kRaise, Reenter::kNone, true, STATUS_FAILED},
        {"cancelled after re-entry", Act::kCancel, Reenter::kInfo, false, STATUS_CANCELLED},
        {"cancelled through a link", Act::kCancel, Reenter::kNone, true, STATUS_CANCELLED},
    };
    const char* noLinks = SymbolicLinksUnavailable();
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throughLink && noLinks != nullptr) continue;
        Fixture fx;
        const std::string name = fx.OutputName(c.throughLink);
        Hostile hostile;
        hostile.act = c.act;
        hostile.reenter = c.reenter;
        fx.Arm(&hostile);
        const ResourceSnapshot before = TakeResourceSnapshot();
        int32_t saved = -1;
        const int32_t passed = PlatformGuard(kOtherCode, [&] {
            saved = _TQPcxFileSave(RefOf(name), fx.block, hostile.Target(), 0, 0, 0);
        });
        EXPECT_EQ(passed == 0, c.act == Act::kRaise) << "the exception reaches the caller";
        EXPECT_EQ(saved, c.act == Act::kRaise ? -1 : 0);
        EXPECT_EQ(GetErrorStatus(), c.status);
        EXPECT_TRUE(NothingHeldSince(before));
        EXPECT_NE(GlobalLock(fx.block), nullptr);
        GlobalUnlock(fx.block);
        const std::set<std::string> left = Names(fx.dir.Path());
        EXPECT_EQ(left,
                  c.throughLink ? std::set<std::string>{"link.pcx"} : std::set<std::string>{});
        EXPECT_EQ(IsLink(name), c.throughLink);
    }
    if (noLinks != nullptr) GTEST_SKIP() << "the cases through a link did not run: " << noLinks;
}

// A save through a link writes the link's target and keeps the link.
TEST(HostileCallback, SaveThroughALinkWritesItsTarget) {
    if (const char* why = SymbolicLinksUnavailable()) GTEST_SKIP() << why;
    Fixture fx;
    const std::string link = fx.OutputName(true);
    const std::string target = fx.dir.File("target.pcx");
    const ResourceSnapshot before = TakeResourceSnapshot();
    ASSERT_EQ(_TQPcxFileSave(RefOf(link), fx.block, SilentTarget(), 0, 0, 0), 1);
    EXPECT_TRUE(NothingHeldSince(before));
    EXPECT_TRUE(IsLink(link));
    HGLOBAL loaded = _TQPcxFileLoad(RefOf(target), SilentTarget(), 0, 0, 0);
    ASSERT_NE(loaded, nullptr);
    Picture original, again;
    ASSERT_TRUE(ReadBitmapBlock(fx.block, &original));
    ASSERT_TRUE(ReadBitmapBlock(loaded, &again));
    EXPECT_TRUE(SamePicture(original, again));
    GlobalFree(loaded);
}

// Bits of the limited child's exit code, one per check that failed.
enum ChildFailure { kSaved = 1, kWrongStatus = 2, kHeld = 4, kFileLeft = 8 };

// A write that fails for real (a file-size limit of the header's 128 bytes, in a child) after
// the callback called the module again: the save reports STATUS_FAILED and leaves only the
// link, if it went through one.
TEST(HostileCallback, WriteFailureAfterReentryReportsFailure) {
    if (const char* why = FileSizeLimitUnavailable()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        Reenter reenter;
        bool throughLink;
    };
    const Case cases[] = {
        {"info called, status 0", Reenter::kInfo, false},
        {"a cancelled save called, status 1", Reenter::kCancelledSave, false},
        {"info called, through a link", Reenter::kInfo, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        const std::string name = fx.OutputName(c.throughLink);
        Hostile hostile;
        hostile.reenter = c.reenter;
        fx.Arm(&hostile);
        const int failures = RunWithFileSizeLimit(128, [&] {
            int found = 0;
            const ResourceSnapshot before = TakeResourceSnapshot();
            if (_TQPcxFileSave(RefOf(name), fx.block, hostile.Target(), 0, 0, 0) != 0) {
                found |= kSaved;
            }
            if (GetErrorStatus() != STATUS_FAILED) found |= kWrongStatus;
            if (!NothingHeldSince(before)) found |= kHeld;
            const std::set<std::string> expected =
                c.throughLink ? std::set<std::string>{"link.pcx"} : std::set<std::string>{};
            if (Names(fx.dir.Path()) != expected) found |= kFileLeft;
            return found;
        });
        EXPECT_EQ(failures, 0);
    }
}

// The load ends every exception raised inside it as a failed load: nothing passes to the
// caller, nothing is held, and the status is STATUS_FAILED even after re-entry.
TEST(HostileCallback, LoadTurnsAnExceptionIntoAFailure) {
    for (const Reenter reenter : {Reenter::kNone, Reenter::kInfo, Reenter::kCancelledSave}) {
        SCOPED_TRACE(static_cast<int>(reenter));
        Fixture fx;
        const std::string pcx = fx.dir.File("in.pcx");
        ASSERT_EQ(_TQPcxFileSave(RefOf(pcx), fx.block, SilentTarget(), 0, 0, 0), 1);
        Hostile hostile;
        hostile.act = Act::kRaise;
        hostile.reenter = reenter;
        fx.Arm(&hostile);
        const ResourceSnapshot before = TakeResourceSnapshot();
        HGLOBAL loaded = reinterpret_cast<HGLOBAL>(1);
        const int32_t completed = PlatformGuard(
            kOtherCode, [&] { loaded = _TQPcxFileLoad(RefOf(pcx), hostile.Target(), 0, 0, 0); });
        EXPECT_EQ(completed, 1);
        EXPECT_EQ(loaded, nullptr);
        EXPECT_EQ(GetErrorStatus(), STATUS_FAILED);
        EXPECT_TRUE(NothingHeldSince(before));
    }
}

}  // namespace
