// A progress target for tests: records every PercentProgress call and cancels at a chosen
// line.
#ifndef TESTS_SUPPORT_PROGRESS_LOG_H
#define TESTS_SUPPORT_PROGRESS_LOG_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/host_services.h"
#include "tests/support/os_support.h"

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

#endif  // TESTS_SUPPORT_PROGRESS_LOG_H
