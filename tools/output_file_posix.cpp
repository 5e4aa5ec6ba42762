// Output files and stop signals on POSIX systems: mkstemp beside the target, rename over it,
// and signal handlers that remove the temporary file. Everything a handler touches is set
// up before the signal can arrive.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "output_file.h"

namespace {

constexpr int kExitFailed = 1;

volatile sig_atomic_t g_signal = 0;         // the signal that asked to stop, 0 for none
volatile sig_atomic_t g_moduleCancels = 0;  // the quiet progress callback will say stop
volatile sig_atomic_t g_tempReady = 0;      // g_tempPath names a file to remove
char g_tempPath[PATH_MAX + 64];
char g_cancelLine[PATH_MAX + 64];
size_t g_cancelLineLength = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    return set;
}

// Removes the temporary output, says "cancelled" and ends the process by the signal.
[[noreturn]] void DieBySignal(int sig) {
    if (g_tempReady) unlink(g_tempPath);
    if (g_cancelLineLength > 0) {
        ssize_t ignored = write(STDERR_FILENO, g_cancelLine, g_cancelLineLength);
        (void)ignored;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(kExitFailed);
}

void OnStopSignal(int sig) {
    const bool first = g_signal == 0;
    g_signal = sig;
    if (first && g_moduleCancels) return;  // the module stops at its next scan line
    DieBySignal(sig);
}

void RestoreDefaultStopHandlers() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : kStopSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == OnStopSignal) {
            sigaction(sig, &dfl, nullptr);
        }
    }
}

}  // namespace

void FileSizeLimitFailsWrites() {
    signal(SIGXFSZ, SIG_IGN);
}

void InstallStopHandlers(const std::string& what) {
    const bool terminal = isatty(STDERR_FILENO) != 0;
    std::snprintf(g_cancelLine, sizeof g_cancelLine, "%s%s: cancelled\n", terminal ? "\n" : "",
                  what.c_str());
    g_cancelLineLength = std::strlen(g_cancelLine);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_mask = StopSignalSet();
    for (int sig : kStopSignals) {
        // A signal the tool was started with ignored (nohup, a background job) stays so.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

void SetModuleCancels(bool cancels) {
    g_moduleCancels = cancels ? 1 : 0;
}

int StopRequested() {
    return g_signal;
}

void EndByStopSignal() {
    DieBySignal(g_signal);
}

bool TempOutput::Create(const std::string& target) {
    target_ = target;
    const size_t slash = target.find_last_of('/');
    dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        errno = EISDIR;
        return false;
    }
    // What a plain create would give: the old file's mode, else 0666 less the umask.
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode_ = st.st_mode & 0777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
    }
    std::string pattern = dir_ + "/." + base + ".XXXXXX";
    if (pattern.size() >= sizeof g_tempPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    const sigset_t stops = StopSignalSet();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &stops, &old);
    const int fd = mkstemp(pattern.data());
    const int err = errno;
    if (fd >= 0) {
        close(fd);
        path_ = pattern;
        std::memcpy(g_tempPath, pattern.c_str(), pattern.size() + 1);
        g_tempReady = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return fd >= 0;
}

bool TempOutput::Commit() {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fchmod(fd, static_cast<mode_t>(mode_)) == 0 && fsync(fd) == 0;
    const int err = errno;
    close(fd);
    if (!synced) {
        errno = err;
        return false;
    }
    const sigset_t stops = StopSignalSet();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &stops, &old);
    const bool renamed = rename(path_.c_str(), target_.c_str()) == 0;
    const int renameErr = errno;
    if (renamed) {
        g_tempReady = 0;
        path_.clear();
        RestoreDefaultStopHandlers();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!renamed) {
        errno = renameErr;
        return false;
    }
    const int dirFd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

void TempOutput::Discard() {
    if (path_.empty()) return;
    const sigset_t stops = StopSignalSet();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &stops, &old);
    unlink(path_.c_str());
    g_tempReady = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    path_.clear();
}
