// Stop signals on POSIX systems: handlers that remove every temporary output in hand, say
// "cancelled" and end the process by the signal, or, while the codec can be asked to stop,
// only note the first signal. Everything a handler touches is set up before the signal can
// arrive.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "output_file.h"
#include "stop_signals_posix.h"

namespace {

constexpr int kExitFailed = 1;

volatile sig_atomic_t g_signal = 0;        // the signal that asked to stop, 0 for none
volatile sig_atomic_t g_codecCancels = 0;  // the progress callback will say stop
// Temporary outputs to remove, one slot for each output in hand: a batch has one a thread
// (at most 1024) and up to two groups of queued commits.
constexpr int kTempSlots = 1024 + 2 * 16 + 8;
volatile sig_atomic_t g_tempReady[kTempSlots] = {};  // g_tempPath[i] names a file to remove
char g_tempPath[kTempSlots][PATH_MAX + 64];
std::atomic<bool> g_slotTaken[kTempSlots] = {};
volatile sig_atomic_t g_keepHandlers = 0;  // a commit leaves the stop handlers in place
char g_cancelLine[PATH_MAX + 64];
size_t g_cancelLineLength = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    return set;
}

namespace {

// Removes the temporary outputs, says "cancelled" and ends the process by the signal.
[[noreturn]] void DieBySignal(int sig) {
    for (int i = 0; i < kTempSlots; ++i) {
        if (g_tempReady[i]) unlink(g_tempPath[i]);
    }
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
    if (first && g_codecCancels) return;  // the codec stops at its next row
    DieBySignal(sig);
}

}  // namespace

void IgnoreStopSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig : kStopSignals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == OnStopSignal) {
            sigaction(sig, &ignore, nullptr);
        }
    }
}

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

void SetCodecCancels(bool cancels) {
    g_codecCancels = cancels ? 1 : 0;
}

void KeepStopHandlers(bool keep) {
    g_keepHandlers = keep ? 1 : 0;
}

int StopRequested() {
    return g_signal;
}

void EndByStopSignal() {
    DieBySignal(g_signal);
}

int TakeTempSlot(const std::string& path) {
    if (path.size() >= sizeof g_tempPath[0]) return -1;
    for (int i = 0; i < kTempSlots; ++i) {
        bool free = false;
        if (g_slotTaken[i].compare_exchange_strong(free, true)) {
            std::memcpy(g_tempPath[i], path.c_str(), path.size() + 1);
            g_tempReady[i] = 1;
            return i;
        }
    }
    return -1;
}

void ReleaseTempSlot(int slot) {
    if (slot < 0) return;
    g_tempReady[slot] = 0;
    g_slotTaken[slot].store(false);
}

bool KeepingStopHandlers() {
    return g_keepHandlers != 0;
}
