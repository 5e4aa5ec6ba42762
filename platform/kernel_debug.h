/* Debug interface of the global heap, as a debug heap has: counters of live blocks and
 * outstanding locks, and a switch that fails the Nth allocation from now on.
 *
 * On POSIX the platform library (libTq7Kernel) exports it, and windows_kernel.h includes this
 * header. On Windows only the test library Tq7Kernel.dll has it (kernel32's global memory,
 * counted); it is not installed there. */
#ifndef PLATFORM_KERNEL_DEBUG_H
#define PLATFORM_KERNEL_DEBUG_H

#include <stdint.h>

#ifndef PLATFORM_API
#include "platform/windows_kernel.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GlobalDebugCounters {
    int64_t liveBlocks;        /* blocks allocated and not yet freed */
    int64_t locks;             /* outstanding locks over all live blocks */
    int64_t allocations;       /* successful GlobalAlloc calls since the process started */
    int64_t liveBytes;         /* bytes held by live blocks */
    int64_t peakLiveBytes;     /* highest liveBytes since the last GlobalDebugResetPeak */
    int64_t largestRequest;    /* largest size asked of GlobalAlloc since the last reset */
    int64_t failedAllocations; /* GlobalAlloc calls that returned 0 */
} GlobalDebugCounters;

PLATFORM_API GlobalDebugCounters GlobalDebugGetCounters(void);
/* Makes the nth GlobalAlloc call from now fail (1 = the next one); 0 turns it off. The
 * switch fires once and then turns itself off. */
PLATFORM_API void GlobalDebugFailAllocation(int64_t nth);
/* Number of GlobalAlloc calls still to go before the armed failure; 0 when none is armed
 * (the failure has fired, or none was asked for). */
PLATFORM_API int64_t GlobalDebugPendingFailure(void);
PLATFORM_API void GlobalDebugResetPeak(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_KERNEL_DEBUG_H */
