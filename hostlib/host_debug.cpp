// The debug interface (host/host_debug.h), in the test build of the host library only: the
// counters of open data files and dialog calls, and the switches that fail a data file's
// system calls.
#include <atomic>
#include <cstdint>

#include "host/host_debug.h"
#include "hostlib/host_internal.h"

extern "C" {

HOST_API HostDebugCounters HostDebugGetCounters(void) {
    const hostlib::HostCounters& c = hostlib::g_counters;
    HostDebugCounters counters{};
    counters.openDataFiles = c.openDataFiles.load(std::memory_order_relaxed);
    counters.dataFileOpens = c.dataFileOpens.load(std::memory_order_relaxed);
    counters.dialogOpens = c.dialogOpens.load(std::memory_order_relaxed);
    counters.dialogCloses = c.dialogCloses.load(std::memory_order_relaxed);
    counters.progressCalls = c.progressCalls.load(std::memory_order_relaxed);
    return counters;
}

HOST_API void HostDebugFailFileCall(HostFileCall call, int64_t nth) {
    if (call < HOST_FILE_OPEN || call > HOST_FILE_SIZE) return;
    hostlib::g_pendingFailures[call].store(nth > 0 ? nth : 0, std::memory_order_relaxed);
}

HOST_API int64_t HostDebugPendingFileFailure(HostFileCall call) {
    if (call < HOST_FILE_OPEN || call > HOST_FILE_SIZE) return 0;
    return hostlib::g_pendingFailures[call].load(std::memory_order_relaxed);
}

}  // extern "C"
