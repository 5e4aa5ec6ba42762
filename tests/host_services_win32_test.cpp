// The host library on Windows: what is not a disk file (devices, pipes, directories), delete
// through links, and the percent dialog on a pipe, a file and a console.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_services.h"
#include "tests/support/host_test_helpers.h"
#include "tests/support/os_support.h"
#include "tests/support/resource_check.h"
#include "tests/support/temp_dir.h"

namespace {

// The server end of a named pipe, so that its name can be opened.
class NamedPipe {
  public:
    // The process id keeps the name apart from that of another test process running at the same
    // time. A constructor cannot return a failure, so the user must check Made() before relying on
    // the name.
    NamedPipe()
        : name_("\\\\.\\pipe\\pcx-test-" + std::to_string(GetCurrentProcessId())),
          server_(CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 4096, 4096,
                                   0, nullptr)) {}
    ~NamedPipe() {
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
    }
    // A copy would close the same handle a second time.
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;
    bool Made() const { return server_ != INVALID_HANDLE_VALUE; }
    const std::string& Name() const { return name_; }

  private:
    // Must stay declared before server_: members are initialised in this order, and the pipe is
    // created from name_.
    std::string name_;
    HANDLE server_;
};

TEST(HostDataFile, RefusesWhatIsNotADiskFile) {
    TempDir dir;
    NamedPipe pipe;
    ASSERT_TRUE(pipe.Made());
    // Taken after the pipe is made, so the pipe's own handle belongs to the baseline. The pipe is
    // closed only after the final check.
    const ResourceSnapshot before = TakeResourceSnapshot();

    EXPECT_EQ(DataFileReadOpen(0), DATAFILE_NONE);
    EXPECT_EQ(DataFileCreateOpen(0), DATAFILE_NONE);
    for (const std::string& path :
         {dir.File("missing"), dir.Path(), std::string(), std::string("NUL"), pipe.Name()}) {
        EXPECT_EQ(DataFileReadOpen(RefOf(path)), DATAFILE_NONE) << "'" << path << "'";
    }
    for (const std::string& path :
         {dir.Path(), dir.File("no/such/dir"), std::string("NUL"), pipe.Name()}) {
        // A missing name is not in this list, since a create would make that file. In its place
        // there is a name whose parent directory does not exist.
        EXPECT_EQ(DataFileCreateOpen(RefOf(path)), DATAFILE_NONE) << "'" << path << "'";
    }
    DataFileDelete(RefOf(std::string("NUL")));  // a device is never deleted
    // Unlike the dialog's counter, this one counts only opens that succeeded, so the refused ones
    // leave it as it was.
    EXPECT_EQ(HostDebugGetCounters().dataFileOpens, before.host.dataFileOpens);
    EXPECT_TRUE(NothingHeldSince(before));
}

// The delete removes the file the create wrote through a link, and keeps the link.
TEST(HostDataFile, DeleteThroughALinkRemovesTheFileTheCreateWrote) {
    if (const char* why = SymbolicLinksUnavailable()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string link = dir.File("a.pcx");
    std::error_code error;
    // The target is relative, so it is looked up in the link's own directory. It does not exist
    // yet: the create below has to make it through a link that points at nothing.
    std::filesystem::create_symlink("t.pcx", link, error);
    ASSERT_FALSE(error) << error.message();
    const ResourceSnapshot before = TakeResourceSnapshot();
    const DataFile out = DataFileCreateOpen(RefOf(link));
    ASSERT_NE(out, DATAFILE_NONE);
    EXPECT_EQ(__hwrite(out, "x", 1), 1);
    DataFileClose(out);
    EXPECT_TRUE(FileExists(dir.File("t.pcx")));
    DataFileDelete(RefOf(link));
    EXPECT_FALSE(FileExists(dir.File("t.pcx")));
    // symlink_status looks at the link itself. A check that follows links would report nothing
    // here, because the target has just been deleted.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link, error)));
    EXPECT_TRUE(NothingHeldSince(before));
}

TEST(HostDataFile, WriteBeyondFileSizeLimitReturnsZero) {
    // Skipped on this system; the text gives the reason.
    GTEST_SKIP() << FileSizeLimitUnavailable();
}

TEST(HostPercentDialog, PipeAndFileOpenButDrawNothing) {
    TempDir dir;
    const std::string path = dir.File("log.txt");
    // Binary mode keeps the C runtime from translating line ends, so the file would hold exactly
    // the bytes the dialog wrote. The test expects none.
    const int file = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    ASSERT_GE(file, 0);
    DialogPipe pipe;
    ASSERT_GE(pipe.WriteEnd(), 0);
    for (const int fd : {pipe.WriteEnd(), file}) RunDialogOn(fd);
    _close(file);
    // Starts at 1 so that the zero checked below must have come from the call.
    DWORD waiting = 1;
    // Peeks instead of reading, because a read from an empty pipe whose write end is still open
    // would block.
    ASSERT_TRUE(PeekNamedPipe(reinterpret_cast<HANDLE>(_get_osfhandle(pipe.ReadEnd())), nullptr, 0,
                              nullptr, &waiting, nullptr));
    EXPECT_EQ(waiting, 0u);
    EXPECT_TRUE(ReadFileBytes(path).empty());
}

// The text of one row of a console screen buffer, trailing blanks removed.
std::string ConsoleRow(HANDLE console, SHORT row) {
    // Gives an empty string when the handle is not a console or the read fails, as got then stays
    // 0.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info)) return {};
    std::vector<char> text(static_cast<size_t>(info.dwSize.X));
    DWORD got = 0;
    ReadConsoleOutputCharacterA(console, text.data(), static_cast<DWORD>(text.size()),
                                COORD{0, row}, &got);
    std::string line(text.data(), got);
    // For a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // line is erased. For "ab" and two blanks it returns 1 and the erase starts at 2.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// On a console the bar is drawn on one row, redrawn in place, and left there when the
// dialog closes.
TEST(HostPercentDialog, ConsoleShowsTheBarInPlace) {
    if (GetConsoleWindow() == nullptr && !AllocConsole()) {
        GTEST_SKIP() << "no console can be had for this process";
    }
    // CONOUT$ reaches the console even when standard output is redirected, as it often is under a
    // test runner. Read access is needed to get the cells back in ConsoleRow.
    HANDLE console =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    // From here the descriptor owns the handle, so _close at the end closes both and there is no
    // CloseHandle.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_WRONLY);
    ASSERT_GE(fd, 0);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &info));
    // The bar is expected on the row where the cursor stands before the open, so it has to be
    // noted first.
    const SHORT row = info.dwCursorPosition.Y;

    // Holds an escape sequence that would clear the screen if it were sent as it is. The dialog
    // must show the escape character as a question mark and the rest as plain text.
    const std::string title = "load\x1b[2J";
    ASSERT_EQ(
        PercentDlgOpen(reinterpret_cast<DialogArg>(title.c_str()), static_cast<DialogArg>(fd), 0),
        1);
    EXPECT_EQ(ConsoleRow(console, row), "load?[2J [                    ]   0%");
    for (int32_t line = 0; line < 150; ++line) EXPECT_EQ(PercentProgress(line, 300, 0, 100, 0), 1);
    EXPECT_EQ(ConsoleRow(console, row), "load?[2J [##########          ]  50%");
    for (int32_t line = 150; line < 300; ++line) PercentProgress(line, 300, 0, 100, 0);
    PercentDlgClose();
    EXPECT_EQ(ConsoleRow(console, row), "load?[2J [####################] 100%");
    _close(fd);
}

}  // namespace
