// The host library on POSIX: what is not a regular file, file modes, symbolic links, the
// file-size limit, and the percent dialog on pipes, files and a pseudo-terminal.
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
#include <cstdint>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_services.h"
#include "tests/support/host_test_helpers.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

// ---- Data files ----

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

// A new file gets the mode 0666 less the process's umask, as a file the shell creates.
TEST(HostDataFile, CreatedFileModeFollowsTheUmask) {
    TempDir dir;
    const std::string path = dir.File("out.bin");
    const ResourceSnapshot before = TakeResourceSnapshot();
    struct stat st {};
    const mode_t mask = umask(022);
    umask(mask);
    const DataFile fresh = DataFileCreateOpen(RefOf(path));
    ASSERT_NE(fresh, DATAFILE_NONE);
    DataFileClose(fresh);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_TRUE(NothingHeldSince(before));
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
        DataFileDelete(RefOf(link));  // again: a file already gone is left alone, nothing held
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

TEST(HostPercentDialog, PipeAndFileOpenButDrawNothing) {
    TempDir dir;
    const std::string path = dir.File("log.txt");
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    Pipe pipe;
    ASSERT_GE(pipe.read, 0);
    for (const int fd : {pipe.write, file}) RunDialogOn(fd);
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

}  // namespace
