// The global heap's debug interface, over the counting that each system's form keeps.
#include "global_memory_debug.h"

extern "C" {

// The copy is made before the lock is released, so its fields belong to one moment.
GlobalDebugCounters GlobalDebugGetCounters(void) {
    std::lock_guard<std::mutex> guard(platform::HeapLock());
    return platform::TheHeapCounting().counters;
}

// Counts from the next request: 1 fails that one, 3 lets two through first; zero or less disarms.
void GlobalDebugFailAllocation(int64_t nth) {
    std::lock_guard<std::mutex> guard(platform::HeapLock());
    platform::TheHeapCounting().failCountdown = nth > 0 ? nth : 0;
}

// Falls by one with each request, reaching 0 when the failure fires.
int64_t GlobalDebugPendingFailure(void) {
    std::lock_guard<std::mutex> guard(platform::HeapLock());
    return platform::TheHeapCounting().failCountdown;
}

void GlobalDebugResetPeak(void) {
    std::lock_guard<std::mutex> guard(platform::HeapLock());
    GlobalDebugCounters& c = platform::TheHeapCounting().counters;
    // Blocks still live count towards the new peak, so it restarts from their bytes, not 0.
    c.peakLiveBytes = c.liveBytes;
    c.largestRequest = 0;
}

}  // extern "C"
