// Internals shared by the host library's files: its failure names, and the counters and
// failure switches that the test build's debug interface (host_debug.cpp) reads and sets. The
// shipped library keeps them too, untouched by anyone: no switch is ever armed there. Not
// installed; only hostlib/ includes it.
#ifndef HOSTLIB_HOST_INTERNAL_H
#define HOSTLIB_HOST_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "host/host_debug.h"

namespace hostlib {

// Every way a host service can fail. The exported functions turn these into their documented
// results (-1, 0 or an all-zero record); the names keep the internal paths readable.
enum class HostError {
    kNone = 0,
    kNoReference,     // file reference 0
    kOpenFailed,      // open(2) refused the path
    kNotRegularFile,  // a directory, device, FIFO or socket
    kBadArgument,     // a descriptor beyond the range of int
    kWriteFailed,     // write(2) failed or wrote nothing
    kNoDescriptor,    // the dialog's file descriptor is not open
    kNoBlock,         // a null or unknown memory block, or one shorter than its header
};

// Debug counters (HostDebugGetCounters), updated with relaxed atomics: each is an
// independent tally, never used to order other memory.
struct HostCounters {
    std::atomic<int64_t> openDataFiles{0};
    std::atomic<int64_t> dataFileOpens{0};
    std::atomic<int64_t> dialogOpens{0};
    std::atomic<int64_t> dialogCloses{0};
    std::atomic<int64_t> progressCalls{0};
};

inline HostCounters g_counters;

// Calls of each HostFileCall kind still to go before the armed failure; 0 when none is armed.
inline std::atomic<int64_t> g_pendingFailures[HOST_FILE_SIZE + 1];

inline void CountUp(std::atomic<int64_t>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
}
inline void CountDown(std::atomic<int64_t>& counter) {
    counter.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace hostlib

#endif  // HOSTLIB_HOST_INTERNAL_H
