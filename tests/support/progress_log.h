// A progress target for tests: records every PercentProgress call and cancels at a chosen
// line.
#ifndef TESTS_SUPPORT_PROGRESS_LOG_H
#define TESTS_SUPPORT_PROGRESS_LOG_H

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <vector>

#include "host/host_services.h"

struct ProgressLog {
    std::vector<std::array<int32_t, 4>> calls;  // current, total, low, high
    int32_t cancelAt = -1;                      // line whose call returns 0; -1 for none
    ProgressRecord record{&ProgressLog::Callback, this};

    ProgressLog() = default;
    explicit ProgressLog(int32_t cancelLine) : cancelAt(cancelLine) {}
    ProgressLog(const ProgressLog&) = delete;
    ProgressLog& operator=(const ProgressLog&) = delete;

    ProgressTarget Target() { return reinterpret_cast<ProgressTarget>(&record); }

    // The calls one per line of an operation over `lines` lines that ran to line `last`.
    static std::vector<std::array<int32_t, 4>> Expected(int32_t lines, int32_t last) {
        std::vector<std::array<int32_t, 4>> out;
        for (int32_t r = 0; r <= last; ++r) out.push_back({r, lines, 0, 100});
        return out;
    }

  private:
    static int32_t Callback(int32_t current, int32_t total, int32_t low, int32_t high,
                            void* context) {
        auto* log = static_cast<ProgressLog*>(context);
        log->calls.push_back({current, total, low, high});
        return current == log->cancelAt ? 0 : 1;
    }
};

// A progress target that lets every operation run to its end and draws nothing.
inline ProgressTarget SilentTarget() {
    static ProgressRecord record{
        [](int32_t, int32_t, int32_t, int32_t, void*) -> int32_t { return 1; }, nullptr};
    return reinterpret_cast<ProgressTarget>(&record);
}

// A pipe whose write end serves as the percent dialog's descriptor: the dialog opens on it
// and, as it is no terminal, draws nothing.
class DialogPipe {
  public:
    DialogPipe() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~DialogPipe() {
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    DialogPipe(const DialogPipe&) = delete;
    DialogPipe& operator=(const DialogPipe&) = delete;

    DialogArg Descriptor() const { return static_cast<DialogArg>(fds_[1]); }

  private:
    int fds_[2];
};

// A descriptor number that is not open, far above those the test opens meanwhile.
inline DialogArg ClosedDescriptor() {
    int fd = 900;
    while (fcntl(fd, F_GETFD) != -1) ++fd;
    return static_cast<DialogArg>(fd);
}

#endif  // TESTS_SUPPORT_PROGRESS_LOG_H
