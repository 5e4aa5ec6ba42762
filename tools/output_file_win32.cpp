// Output files and stop requests on Windows: a temporary file made beside the target with
// CreateFileA(CREATE_NEW), MoveFileExA(..., MOVEFILE_REPLACE_EXISTING) over it, and a
// console control handler for Ctrl-C, Ctrl-Break and the console's closing. The handler
// runs on a thread of its own; a lock keeps it from removing a temporary file while the
// main thread makes, commits or discards one. A target that is a link is followed to its
// final file; a device ("NUL", "CON", a port) is written into from a temporary file in the
// temporary folder.
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "output_file.h"
#include "system_win32.h"

namespace {

// What a process ended by Ctrl-C reports on Windows.
constexpr UINT kExitByStop = 0xC000013Au;

SRWLOCK g_lock = SRWLOCK_INIT;
volatile LONG g_signal = 0;         // the stop request, as its C runtime signal number
volatile LONG g_codecCancels = 0;   // the progress callback will say stop
volatile LONG g_committed = 0;      // the output is in place: stop requests are ignored
volatile LONG g_keepHandlers = 0;   // a commit leaves stop requests answered (many outputs)
std::set<std::string> g_tempPaths;  // the temporary files to remove (under g_lock)
std::string g_cancelLine;

class Locked {
  public:
    Locked() { AcquireSRWLockExclusive(&g_lock); }
    ~Locked() { ReleaseSRWLockExclusive(&g_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

bool SetErrnoFromSystem() {
    errno = ErrnoOfSystemError(GetLastError());
    return false;
}

// Removes the temporary output, says "cancelled" and ends the process as Ctrl-C does.
[[noreturn]] void EndProcessByStop() {
    AcquireSRWLockExclusive(&g_lock);  // held to the end: nothing may make a new temporary
    for (const std::string& path : g_tempPaths) DeleteFileA(path.c_str());
    if (!g_cancelLine.empty()) {
        DWORD put = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), g_cancelLine.data(),
                  static_cast<DWORD>(g_cancelLine.size()), &put, nullptr);
    }
    TerminateProcess(GetCurrentProcess(), kExitByStop);
    ExitProcess(kExitByStop);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (g_committed != 0) return TRUE;  // the command has done its work
    LONG sig = SIGTERM;
    if (event == CTRL_C_EVENT) sig = SIGINT;
    if (event == CTRL_BREAK_EVENT) sig = SIGBREAK;
    const bool first = InterlockedCompareExchange(&g_signal, sig, 0) == 0;
    // The codec stops at its next row; the console's closing does not wait.
    if (first && g_codecCancels != 0 && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
        return TRUE;
    }
    EndProcessByStop();
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The file a link leads to, or path itself when it is no link (or leads nowhere).
std::string FinalTarget(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return path;
    }
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return path;
    char final[MAX_PATH + 8];
    const DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (length == 0 || length >= sizeof final) return path;
    std::string name(final, length);
    if (name.rfind("\\\\?\\", 0) == 0 && name.size() < MAX_PATH + 4) name.erase(0, 4);
    return name;
}

// Whether path names an existing device rather than a file on a disk.
bool IsDevice(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    return type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN;
}

}  // namespace

void FileSizeLimitFailsWrites() {
    // Windows has no per-process file-size limit: a write that does not fit fails already.
}

void InstallStopHandlers(const std::string& what) {
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    {
        Locked lock;
        g_cancelLine = (console ? "\n" : "") + what + ": cancelled\n";
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void KeepStopHandlers(bool keep) {
    InterlockedExchange(&g_keepHandlers, keep ? 1 : 0);
}

// MoveFileExA with MOVEFILE_WRITE_THROUGH returns once the rename is on disk: there is no
// directory to flush afterwards.
void DeferDirectorySyncs(bool) {}

void SyncDeferredDirectories() {}

// Commits are not queued here: each Commit flushes its file and moves it into place at once.
void QueueCommits(std::function<void(const std::string&, int)>) {}

size_t FinishQueuedCommits() {
    return 0;
}

void SetCodecCancels(bool cancels) {
    InterlockedExchange(&g_codecCancels, cancels ? 1 : 0);
}

int StopRequested() {
    return static_cast<int>(g_signal);
}

void EndByStopSignal() {
    EndProcessByStop();
}

bool TempOutput::Create(const std::string& target) {
    inPlace_ = IsDevice(target);
    target_ = inPlace_ ? target : FinalTarget(target);
    std::string base;
    if (inPlace_) {
        char temp[MAX_PATH + 1];
        const DWORD length = GetTempPathA(sizeof temp, temp);
        dir_ = length > 0 && length < sizeof temp ? std::string(temp, length - 1) : ".";
        base = "pcx";
    } else {
        size_t slash = std::string::npos;
        for (size_t i = target_.size(); i-- > 0;) {
            if (IsSeparator(target_[i])) {
                slash = i;
                break;
            }
        }
        dir_ = slash == std::string::npos ? "."
               : slash == 0               ? target_.substr(0, 1)
                                          : target_.substr(0, slash);
        base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    }
    if (base.empty()) {
        errno = EISDIR;
        return false;
    }
    // A name no other file has: the process, the time and a count, tried until one is free.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%lx%04x",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned>((GetTickCount() + attempt * 7919u) & 0xFFFF));
        // A backslash: "/" is no separator in a \\?\ path.
        const std::string candidate = dir_ + "\\." + base + suffix;
        if (candidate.size() >= MAX_PATH && candidate.rfind("\\\\?\\", 0) != 0) {
            errno = ENAMETOOLONG;
            return false;
        }
        Locked lock;
        HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            path_ = candidate;
            g_tempPaths.insert(candidate);
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            errno = ErrnoOfSystemError(error);
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

bool TempOutput::Commit() {
    HANDLE file = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SetErrnoFromSystem();
    const bool flushed = FlushFileBuffers(file) != 0;
    const DWORD flushError = GetLastError();
    CloseHandle(file);
    if (!flushed) {
        errno = ErrnoOfSystemError(flushError);
        return false;
    }
    if (inPlace_) return CommitInPlace();
    Locked lock;
    if (!MoveFileExA(path_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return SetErrnoFromSystem();
    }
    g_tempPaths.erase(path_);
    path_.clear();
    if (g_keepHandlers == 0) InterlockedExchange(&g_committed, 1);
    return true;
}

// Copies the temporary file into the device, then removes it.
bool TempOutput::CommitInPlace() {
    HANDLE from = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (from == INVALID_HANDLE_VALUE) return SetErrnoFromSystem();
    HANDLE to = CreateFileA(target_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
    if (to == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(from);
        errno = ErrnoOfSystemError(error);
        return false;
    }
    char chunk[64 * 1024];
    DWORD error = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, chunk, sizeof chunk, &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0) break;
        DWORD put = 0;
        if (!WriteFile(to, chunk, got, &put, nullptr) || put != got) {
            error = put != got && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError();
            break;
        }
    }
    CloseHandle(to);
    CloseHandle(from);
    if (error != 0) {
        errno = ErrnoOfSystemError(error);
        return false;
    }
    Discard();
    if (g_keepHandlers == 0) InterlockedExchange(&g_committed, 1);
    return true;
}

void TempOutput::Discard() {
    if (path_.empty()) return;
    Locked lock;
    DeleteFileA(path_.c_str());
    g_tempPaths.erase(path_);
    path_.clear();
}
