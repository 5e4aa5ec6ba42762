// The global heap's debug state, the same on every system: its counters and the switch that
// fails the Nth allocation. Each system's form (global_memory_posix.cpp,
// global_memory_win32.cpp) keeps it beside its blocks, under the one lock that guards both;
// global_memory_debug.cpp gives the debug interface over it. Not installed; only platform/
// includes it.
#ifndef PLATFORM_GLOBAL_MEMORY_DEBUG_H
#define PLATFORM_GLOBAL_MEMORY_DEBUG_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/kernel_debug.h"

namespace platform {

struct HeapCounting {
    GlobalDebugCounters counters{};
    int64_t failCountdown = 0;  // allocations to go before the armed failure, 0 for none
};

// Given by each system's form: the heap's lock, and the counting it guards.
std::mutex& HeapLock();
HeapCounting& TheHeapCounting();

// The following are called with the heap's lock held.

// Records a request for bytes; false when the armed failure fires on it, which is counted as
// a failed allocation.
inline bool CountRequest(HeapCounting& heap, size_t bytes) {
    GlobalDebugCounters& c = heap.counters;
    if (static_cast<int64_t>(bytes) > c.largestRequest)
        c.largestRequest = static_cast<int64_t>(bytes);
    if (heap.failCountdown > 0 && --heap.failCountdown == 0) {
        ++c.failedAllocations;
        return false;
    }
    return true;
}

// A block of bytes made, and one freed (locks still held on it stay counted: they were never
// released).
inline void CountNewBlock(HeapCounting& heap, size_t bytes) {
    GlobalDebugCounters& c = heap.counters;
    ++c.liveBlocks;
    ++c.allocations;
    c.liveBytes += static_cast<int64_t>(bytes);
    if (c.liveBytes > c.peakLiveBytes) c.peakLiveBytes = c.liveBytes;
}

inline void CountFreedBlock(HeapCounting& heap, size_t bytes) {
    --heap.counters.liveBlocks;
    heap.counters.liveBytes -= static_cast<int64_t>(bytes);
}

}  // namespace platform

#endif  // PLATFORM_GLOBAL_MEMORY_DEBUG_H
