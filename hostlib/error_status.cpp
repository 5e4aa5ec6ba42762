// The error status, one per thread, and the library's debug counters.
#include <cstdint>

#include "host/host_services.h"
#include "hostlib/host_internal.h"

namespace {

// Each thread sees only the status its own calls set; a new thread starts at 0.
thread_local int32_t t_status = 0;

}  // namespace

extern "C" {

HOST_API void SetErrorStatus(int32_t status) {
    t_status = status;
}

HOST_API int32_t GetErrorStatus(void) {
    return t_status;
}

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

}  // extern "C"
