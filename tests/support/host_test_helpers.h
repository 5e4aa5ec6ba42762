// Helpers of the host library's tests on every system: file contents, a callback that
// records its last call, and a dialog run over a descriptor.
#ifndef TESTS_SUPPORT_HOST_TEST_HELPERS_H
#define TESTS_SUPPORT_HOST_TEST_HELPERS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_services.h"

// Bytes of a fixed pattern with no short period.
inline std::vector<uint8_t> PatternBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// The last call a progress callback got, and how many it got; it returns result.
struct SeenCall {
    int32_t current = -1, total = -1, low = -1, high = -1;
    void* context = nullptr;
    int calls = 0;
    int32_t result = 0;
};

inline int32_t RecordCall(int32_t current, int32_t total, int32_t low, int32_t high,
                          void* context) {
    auto* seen = static_cast<SeenCall*>(context);
    *seen = SeenCall{current, total, low, high, context, seen->calls + 1, seen->result};
    return seen->result;
}

// Opens the percent dialog on the descriptor, reports 50 lines and closes it.
inline void RunDialogOn(int descriptor) {
    const std::string title = "saving";
    ASSERT_EQ(PercentDlgOpen(reinterpret_cast<DialogArg>(title.c_str()),
                             static_cast<DialogArg>(descriptor), 0),
              1);
    for (int32_t line = 0; line < 50; ++line) {
        EXPECT_EQ(PercentProgress(line, 50, 0, 100, 0), 1);
    }
    PercentDlgClose();
}

#endif  // TESTS_SUPPORT_HOST_TEST_HELPERS_H
