// The host library: data files on the real file system, the percent dialog on pipes, files
// and a pseudo-terminal, the per-thread status, and the bitmap helpers.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_services.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<uint8_t> PatternBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// ---- Data files ----

TEST(HostDataFile, ReadsInOddChunksMatchTheFile) {
    TempDir dir;
    const std::string path = dir.File("data.bin");
    // Larger than the read buffer, so buffered and direct reads both take part.
    const std::vector<uint8_t> bytes = PatternBytes(300001);
    WriteFileBytes(path, bytes);
    const ResourceSnapshot before = TakeResourceSnapshot();

    const DataFile file = DataFileReadOpen(RefOf(path));
    ASSERT_NE(file, DATAFILE_NONE);
    EXPECT_EQ(HostDebugGetCounters().openDataFiles, before.host.openDataFiles + 1);
    EXPECT_EQ(HostDebugGetCounters().dataFileOpens, before.host.dataFileOpens + 1);
    EXPECT_EQ(DataFileSize(file), bytes.size());

    const int32_t chunks[] = {1, 2, 1, 3, 7, 128, 65535, 1, 65536, 70001, 13, 40000};
    std::vector<uint8_t> got;
    std::vector<uint8_t> buffer(70001);
    for (size_t i = 0; got.size() < bytes.size(); ++i) {
        const int32_t want = chunks[i % std::size(chunks)];
        const int32_t n = __hread(file, buffer.data(), want);
        const size_t left = bytes.size() - got.size();
        ASSERT_EQ(static_cast<size_t>(n), std::min(static_cast<size_t>(want), left));
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(__hread(file, buffer.data(), 10), 0);  // at the end
    EXPECT_EQ(__hread(file, buffer.data(), -5), 0);
    EXPECT_EQ(__hread(file, nullptr, 5), 0);
    DataFileClose(file);
    EXPECT_TRUE(NothingHeldSince(before));
}

TEST(HostDataFile, CreateTruncatesAndWritesWholeCounts) {
    TempDir dir;
    const std::string path = dir.File("out.bin");
    WriteFileBytes(path, PatternBytes(1000));
    const ResourceSnapshot before = TakeResourceSnapshot();

    const DataFile file = DataFileCreateOpen(RefOf(path));
    ASSERT_NE(file, DATAFILE_NONE);
    EXPECT_EQ(DataFileSize(file), 0u);
    const std::vector<uint8_t> bytes = PatternBytes(100000);
    EXPECT_EQ(__hwrite(file, bytes.data(), 3), 3);
    EXPECT_EQ(__hwrite(file, bytes.data() + 3, static_cast<int32_t>(bytes.size() - 3)),
              static_cast<int32_t>(bytes.size() - 3));
    EXPECT_EQ(__hwrite(file, bytes.data(), -1), 0);
    EXPECT_EQ(DataFileSize(file), bytes.size());  // unbuffered: already in the file
    DataFileClose(file);
    EXPECT_EQ(ReadFileBytes(path), bytes);

    struct stat st {};
    const mode_t mask = umask(022);
    umask(mask);
    DataFileDelete(RefOf(path));
    const DataFile fresh = DataFileCreateOpen(RefOf(path));
    ASSERT_NE(fresh, DATAFILE_NONE);
    DataFileClose(fresh);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_TRUE(NothingHeldSince(before));
}

TEST(HostDataFile, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = dir.File("locked");
    WriteFileBytes(locked, {1, 2, 3});
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const ResourceSnapshot before = TakeResourceSnapshot();

    EXPECT_EQ(DataFileReadOpen(0), DATAFILE_NONE);
    EXPECT_EQ(DataFileCreateOpen(0), DATAFILE_NONE);
    for (const std::string& path : {dir.File("missing"), dir.Path(), std::string(), fifo}) {
        EXPECT_EQ(DataFileReadOpen(RefOf(path)), DATAFILE_NONE) << "'" << path << "'";
    }
    // A FIFO without a reader must not hang the create either.
    for (const std::string& path : {dir.Path(), dir.File("no/such/dir"), fifo}) {
        EXPECT_EQ(DataFileCreateOpen(RefOf(path)), DATAFILE_NONE) << "'" << path << "'";
    }
    if (geteuid() != 0) {  // root reads a file of mode 0 all the same
        EXPECT_EQ(DataFileReadOpen(RefOf(locked)), DATAFILE_NONE);
    }
    EXPECT_EQ(HostDebugGetCounters().dataFileOpens, before.host.dataFileOpens);
    EXPECT_TRUE(NothingHeldSince(before));
}

TEST(HostDataFile, UnknownAndClosedHandlesAreHarmless) {
    TempDir dir;
    const std::string path = dir.File("data.bin");
    WriteFileBytes(path, PatternBytes(10));
    const ResourceSnapshot before = TakeResourceSnapshot();

    const DataFile closed = DataFileReadOpen(RefOf(path));
    ASSERT_NE(closed, DATAFILE_NONE);
    DataFileClose(closed);
    // Handles are not handed out again, so the closed one stays unknown.
    const DataFile open = DataFileReadOpen(RefOf(path));
    ASSERT_NE(open, DATAFILE_NONE);
    EXPECT_NE(open, closed);

    uint8_t buffer[16] = {};
    for (const DataFile handle : {closed, DATAFILE_NONE, 0, 424242, INT32_MIN}) {
        EXPECT_EQ(__hread(handle, buffer, 4), 0) << handle;
        EXPECT_EQ(__hwrite(handle, buffer, 4), 0) << handle;
        EXPECT_EQ(DataFileSize(handle), 0u) << handle;
        DataFileClose(handle);
    }
    EXPECT_EQ(__hread(open, buffer, 16), 10);  // the open one is untouched
    DataFileClose(open);
    EXPECT_TRUE(NothingHeldSince(before));
}

TEST(HostDataFile, DeleteRemovesFilesOnly) {
    TempDir dir;
    const std::string path = dir.File("gone.bin");
    WriteFileBytes(path, {1});
    const std::string subdir = dir.File("sub");
    ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);

    DataFileDelete(RefOf(path));
    EXPECT_FALSE(FileExists(path));
    DataFileDelete(RefOf(path));  // already gone
    DataFileDelete(0);
    DataFileDelete(RefOf(subdir));
    EXPECT_TRUE(FileExists(subdir));
}

// Through symbolic links the delete removes the regular file the create wrote, whatever the
// chain, and keeps every link; a chain that ends nowhere or at a directory removes nothing.
TEST(HostDataFile, DeleteThroughLinksRemovesTheFileTheCreateWrote) {
    TempDir dir;
    const std::string sub = dir.File("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it points at
        std::string target;  // the file the create writes, "" when none
    };
    const Case cases[] = {
        {"relative", {{"a.pcx", "t.pcx"}}, "t.pcx"},
        {"into a folder", {{"a.pcx", "sub/t.pcx"}}, "sub/t.pcx"},
        {"chain",
         {{"a.pcx", "sub/b.pcx"}, {"sub/b.pcx", "../sub/c.pcx"}, {"sub/c.pcx", dir.File("t.pcx")}},
         "t.pcx"},
        {"to a file not there yet", {{"a.pcx", "new.pcx"}}, "new.pcx"},
        {"to a missing folder", {{"a.pcx", "missing/t.pcx"}}, ""},
        {"loop", {{"a.pcx", "b.pcx"}, {"b.pcx", "a.pcx"}}, ""},
        {"directory", {{"a.pcx", "sub"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, to] : c.links)
            ASSERT_EQ(symlink(to.c_str(), dir.File(name).c_str()), 0);
        const std::string link = dir.File("a.pcx");
        const ResourceSnapshot before = TakeResourceSnapshot();
        const DataFile out = DataFileCreateOpen(RefOf(link));
        EXPECT_EQ(out != DATAFILE_NONE, !c.target.empty());
        if (out != DATAFILE_NONE) {
            EXPECT_EQ(__hwrite(out, "x", 1), 1);
            DataFileClose(out);
            EXPECT_TRUE(FileExists(dir.File(c.target)));
        }
        DataFileDelete(RefOf(link));
        DataFileDelete(RefOf(link));  // again, as a failed save does
        EXPECT_TRUE(NothingHeldSince(before));
        if (!c.target.empty()) {
            EXPECT_FALSE(FileExists(dir.File(c.target)));
        }
        EXPECT_TRUE(FileExists(sub));
        for (const auto& [name, to] : c.links) {
            struct stat st {};
            EXPECT_EQ(lstat(dir.File(name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
            unlink(dir.File(name).c_str());
        }
    }
}

// A write past RLIMIT_FSIZE fails for real with EFBIG, in a child so the limit and the
// ignored SIGXFSZ stay there. The child reports what it saw in its exit code.
TEST(HostDataFile, WriteBeyondFileSizeLimitReturnsZero) {
    TempDir dir;
    const std::string path = dir.File("limited.bin");
    const std::vector<uint8_t> bytes = PatternBytes(600);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        const DataFile file = DataFileCreateOpen(RefOf(path));
        if (file == DATAFILE_NONE) _exit(11);
        if (__hwrite(file, bytes.data(), 600) != 600) _exit(12);
        if (__hwrite(file, bytes.data(), 600) != 0) _exit(13);  // 400 fit, then EFBIG
        if (__hwrite(file, bytes.data(), 1) != 0) _exit(14);    // at the limit
        DataFileClose(file);
        _exit(HostDebugGetCounters().openDataFiles == 0 ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(path).size(), 1000u);
}

// ---- Percent dialog ----

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        if (read >= 0) close(read);
        if (write >= 0) close(write);
    }
};

TEST(HostPercentDialog, ClosedDescriptorIsRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    const HostDebugCounters before = HostDebugGetCounters();
    EXPECT_EQ(PercentDlgOpen(0, static_cast<DialogArg>(fds[0]), 0), 0);
    EXPECT_EQ(PercentDlgOpen(0, static_cast<DialogArg>(UINT32_MAX), 0), 0);
    EXPECT_EQ(PercentProgress(0, 10, 0, 100, 0), 1);  // nothing open: still goes on
    PercentDlgClose();                                // harmless with none open
    const HostDebugCounters after = HostDebugGetCounters();
    EXPECT_EQ(after.dialogOpens - before.dialogOpens, 2);
    EXPECT_EQ(after.dialogCloses - before.dialogCloses, 1);
    EXPECT_EQ(after.progressCalls - before.progressCalls, 1);
}

TEST(HostPercentDialog, PipeAndFileOpenButDrawNothing) {
    TempDir dir;
    const std::string path = dir.File("log.txt");
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    const std::string title = "saving";
    for (const int fd : {pipe.write, file}) {
        ASSERT_EQ(PercentDlgOpen(reinterpret_cast<DialogArg>(title.c_str()),
                                 static_cast<DialogArg>(fd), 0),
                  1);
        for (int32_t line = 0; line < 50; ++line) {
            EXPECT_EQ(PercentProgress(line, 50, 0, 100, 0), 1);
        }
        PercentDlgClose();
    }
    close(file);
    char byte;
    EXPECT_EQ(read(pipe.read, &byte, 1), -1);  // empty (non-blocking read)
    EXPECT_TRUE(ReadFileBytes(path).empty());
}

// Reads the master side of a pseudo-terminal until the closing newline, or gives up after
// a quiet second.
std::string ReadUntilNewline(int master) {
    std::string text;
    char chunk[4096];
    while (text.empty() || text.back() != '\n') {
        pollfd waiting{master, POLLIN, 0};
        if (poll(&waiting, 1, 1000) <= 0) break;
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

struct SeenCall {
    int32_t current = -1, total = -1, low = -1, high = -1;
    void* context = nullptr;
    int calls = 0;
    int32_t result = 0;
};

int32_t RecordCall(int32_t current, int32_t total, int32_t low, int32_t high, void* context) {
    auto* seen = static_cast<SeenCall*>(context);
    *seen = SeenCall{current, total, low, high, context, seen->calls + 1, seen->result};
    return seen->result;
}

TEST(HostPercentDialog, TerminalRedrawsOnlyWhenThePercentageChanges) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    cfmakeraw(&mode);  // no "\n" -> "\r\n", so every '\r' is one draw
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);

    // The master is drained while the bar is drawn, so the slave never blocks on a full pty.
    auto output = std::async(std::launch::async, ReadUntilNewline, master);
    const std::string title = "load\x1b[2J";
    ASSERT_EQ(PercentDlgOpen(reinterpret_cast<DialogArg>(title.c_str()),
                             static_cast<DialogArg>(slave), 0),
              1);
    SeenCall seen;
    seen.result = 1;
    const ProgressRecord record{RecordCall, &seen};
    for (int32_t line = 0; line < 300; ++line) {
        EXPECT_EQ(PercentProgress(line, 300, 0, 100, 0), 1);
        // A caller's target is served by its callback and never drawn.
        EXPECT_EQ(PercentProgress(299, 300, 0, 100, reinterpret_cast<ProgressTarget>(&record)), 1);
    }
    PercentDlgClose();
    const std::string text = output.get();
    close(master);
    close(slave);

    // 0% when opened, then each of 1% to 100% once; 300 lines give 100 changes.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 101);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);  // control characters are not passed on
    EXPECT_NE(text.find("\rload?[2J [                    ]   0%"), std::string::npos) << text;
    EXPECT_NE(text.find("\rload?[2J [##########          ]  50%"), std::string::npos);
    const std::string last = "\rload?[2J [####################] 100%\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(seen.calls, 300);
}

TEST(HostPercentDialog, CallbackTargetGetsTheArgumentsAndItsResultComesBack) {
    const HostDebugCounters before = HostDebugGetCounters();
    SeenCall seen;
    const ProgressRecord record{RecordCall, &seen};
    const auto target = reinterpret_cast<ProgressTarget>(&record);
    seen.result = 0;
    EXPECT_EQ(PercentProgress(3, 7, -2, 250, target), 0);
    EXPECT_EQ(seen.current, 3);
    EXPECT_EQ(seen.total, 7);
    EXPECT_EQ(seen.low, -2);
    EXPECT_EQ(seen.high, 250);
    EXPECT_EQ(seen.context, &seen);
    seen.result = 9;
    EXPECT_EQ(PercentProgress(INT32_MAX, INT32_MIN, 0, 100, target), 9);
    EXPECT_EQ(seen.current, INT32_MAX);
    EXPECT_EQ(seen.total, INT32_MIN);
    EXPECT_EQ(seen.calls, 2);

    const ProgressRecord silent{nullptr, nullptr};
    EXPECT_EQ(PercentProgress(0, 1, 0, 100, reinterpret_cast<ProgressTarget>(&silent)), 1);
    const HostDebugCounters after = HostDebugGetCounters();
    EXPECT_EQ(after.progressCalls - before.progressCalls, 3);
    EXPECT_EQ(after.dialogOpens, before.dialogOpens);
}

// ---- Status ----

TEST(HostErrorStatus, EachThreadHasItsOwn) {
    SetErrorStatus(6);
    std::promise<void> aSet;
    std::promise<void> bSet;
    int32_t aFirst = -1, aLast = -1, bFirst = -1, bLast = -1;
    std::thread a([&] {
        aFirst = GetErrorStatus();
        SetErrorStatus(1);
        aSet.set_value();
        bSet.get_future().wait();
        aLast = GetErrorStatus();
    });
    std::thread b([&, aReady = aSet.get_future()]() mutable {
        aReady.wait();
        bFirst = GetErrorStatus();
        SetErrorStatus(2);
        bLast = GetErrorStatus();
        bSet.set_value();
    });
    a.join();
    b.join();
    EXPECT_EQ(aFirst, 0);
    EXPECT_EQ(bFirst, 0);
    EXPECT_EQ(aLast, 1);
    EXPECT_EQ(bLast, 2);
    EXPECT_EQ(GetErrorStatus(), 6);
    SetErrorStatus(0);
}

// ---- Bitmap helpers ----

TEST(HostBitmapServices, ResolutionConversionsRoundAndSaturate) {
    struct Case {
        int32_t dpi, ppm;
    };
    // Inch to metre (I2M) and back (M2I), each rounded to nearest.
    for (const Case c : {Case{72, 2835}, Case{96, 3780}, Case{300, 11811}, Case{0, 0}, Case{1, 39},
                         Case{-72, -2835}}) {
        EXPECT_EQ(CovertDotI2M(c.dpi), c.ppm) << c.dpi;
        EXPECT_EQ(CovertDotM2I(c.ppm), c.dpi) << c.ppm;
    }
    EXPECT_EQ(CovertDotM2I(2500), 64);  // 63.5: halves away from zero
    EXPECT_EQ(CovertDotM2I(-2500), -64);
    EXPECT_EQ(CovertDotM2I(INT32_MAX), 54546085);
    EXPECT_EQ(CovertDotM2I(INT32_MIN), -54546085);
    EXPECT_EQ(CovertDotI2M(INT32_MAX), INT32_MAX);
    EXPECT_EQ(CovertDotI2M(INT32_MIN), INT32_MIN);
    EXPECT_EQ(CovertDotI2M(54546084), 2147483622);  // the last that fits
    EXPECT_EQ(CovertDotI2M(54546085), INT32_MAX);
    for (int32_t dpi = 1; dpi <= 2400; ++dpi) ASSERT_EQ(CovertDotM2I(CovertDotI2M(dpi)), dpi);
}

TEST(HostBitmapServices, ColourTableSizes) {
    struct Case {
        WORD bits;
        DWORD used;
        int32_t colours;
        int32_t bytes;
    };
    const Case cases[] = {
        {1, 0, 2, 8},
        {4, 0, 16, 64},
        {8, 0, 256, 1024},
        {2, 0, 4, 16},
        {24, 0, 0, 0},
        {32, 0, 0, 0},
        {0, 0, 0, 0},
        {8, 17, 17, 68},
        {24, 5, 5, 20},
        {4, 0xFFFFFFFFu, INT32_MAX, INT32_MAX},
        {8, 0x20000000u, 0x20000000, INT32_MAX},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biBitCount = c.bits;
        header.biClrUsed = c.used;
        EXPECT_EQ(DibNumColors(&header), c.colours) << c.bits << " bits, " << c.used << " used";
        EXPECT_EQ(GetDibPalSize(&header), c.bytes) << c.bits << " bits, " << c.used << " used";
    }
    EXPECT_EQ(DibNumColors(nullptr), 0);
    EXPECT_EQ(GetDibPalSize(nullptr), 0);
}

void ExpectZeroKind(const ImageKind& kind) {
    EXPECT_EQ(kind.BitCount, 0);
    EXPECT_EQ(kind.XDpi, 0);
    EXPECT_EQ(kind.YDpi, 0);
    EXPECT_EQ(kind.Width, 0);
    EXPECT_EQ(kind.Height, 0);
    EXPECT_EQ(kind.RowBytes, 0);
    EXPECT_EQ(kind.ImageSize, 0);
    EXPECT_EQ(kind.FormatCode, 0);
    EXPECT_EQ(kind.FormatFlag, 0);
    EXPECT_TRUE(std::all_of(std::begin(kind.Reserved), std::end(kind.Reserved),
                            [](uint8_t b) { return b == 0; }));
}

HGLOBAL MakeHeaderBlock(SIZE_T size, LONG width, LONG height, WORD bits) {
    HGLOBAL block = GlobalAlloc(GHND, size);
    if (block == nullptr || size < sizeof(BITMAPINFOHEADER)) return block;
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = bits;
    header->biXPelsPerMeter = 2835;
    header->biYPelsPerMeter = 3780;
    GlobalUnlock(block);
    return block;
}

TEST(HostBitmapServices, ImageKindOfABlock) {
    const ResourceSnapshot before = TakeResourceSnapshot();
    struct Case {
        LONG width, height;
        WORD bits;
        int32_t rowBytes, imageSize;
    };
    const Case cases[] = {
        {33, 10, 1, 8, 80},
        {3, 5, 24, 12, 60},
        {7, -4, 4, 4, -16},           // a top-down bitmap keeps its sign
        {-5, 2, 8, 0, 0},             // -40 bits: -4 + 4, truncating towards zero
        {INT32_MAX, 3, 32, -4, -12},  // 4 * (2^31 - 1) keeps its low 32 bits
    };
    for (const Case& c : cases) {
        HGLOBAL block = MakeHeaderBlock(sizeof(BITMAPINFOHEADER) + 64, c.width, c.height, c.bits);
        ASSERT_NE(block, nullptr);
        const ImageKind kind = GetImageKind(block);
        EXPECT_EQ(kind.BitCount, c.bits);
        EXPECT_EQ(kind.XDpi, 72);
        EXPECT_EQ(kind.YDpi, 96);
        EXPECT_EQ(kind.Width, c.width);
        EXPECT_EQ(kind.Height, c.height);
        EXPECT_EQ(kind.RowBytes, c.rowBytes) << c.width << " x " << c.bits;
        EXPECT_EQ(kind.ImageSize, c.imageSize) << c.width << " x " << c.bits;
        EXPECT_EQ(kind.FormatCode, 0);
        EXPECT_EQ(kind.FormatFlag, 0);
        GlobalFree(block);
    }

    ExpectZeroKind(GetImageKind(nullptr));
    HGLOBAL shortBlock = MakeHeaderBlock(sizeof(BITMAPINFOHEADER) - 1, 8, 8, 8);
    ASSERT_NE(shortBlock, nullptr);
    ExpectZeroKind(GetImageKind(shortBlock));
    GlobalFree(shortBlock);
    HGLOBAL freed = MakeHeaderBlock(sizeof(BITMAPINFOHEADER), 8, 8, 8);
    ASSERT_NE(freed, nullptr);
    GlobalFree(freed);
    ExpectZeroKind(GetImageKind(freed));
    EXPECT_TRUE(NothingHeldSince(before));
}

}  // namespace
