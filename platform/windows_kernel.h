// Windows kernel services used by the PCX module: movable global memory and structured
// exceptions, with the Windows names and signatures.
//
// On Windows this header includes <windows.h>, and the module links kernel32. Elsewhere
// windows_kernel_posix.h declares the same names, implemented by the platform library
// (libTq7Kernel), together with the GDI bitmap records the module exchanges with its callers.
// PlatformGuard's form for each system is in platform_guard_posix.h and platform_guard_win32.h.
//
// The platform library also offers a debug interface, as a debug heap does: counters of live
// blocks and outstanding locks, and a switch that fails the Nth allocation from now on.
#ifndef PLATFORM_WINDOWS_KERNEL_H
#define PLATFORM_WINDOWS_KERNEL_H

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#define PLATFORM_API
#else
#include "platform/windows_kernel_posix.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Debug interface of the global heap.
typedef struct GlobalDebugCounters {
    int64_t liveBlocks;         // blocks allocated and not yet freed
    int64_t locks;              // outstanding locks over all live blocks
    int64_t allocations;        // successful GlobalAlloc calls since the process started
    int64_t liveBytes;          // bytes held by live blocks
    int64_t peakLiveBytes;      // highest liveBytes since the last GlobalDebugResetPeak
    int64_t largestRequest;     // largest size asked of GlobalAlloc since the last reset
    int64_t failedAllocations;  // GlobalAlloc calls that returned 0
} GlobalDebugCounters;

PLATFORM_API GlobalDebugCounters GlobalDebugGetCounters(void);
// Makes the nth GlobalAlloc call from now fail (1 = the next one); 0 turns it off. The
// switch fires once and then turns itself off.
PLATFORM_API void GlobalDebugFailAllocation(int64_t nth);
// Number of GlobalAlloc calls still to go before the armed failure; 0 when none is armed
// (the failure has fired, or none was asked for).
PLATFORM_API int64_t GlobalDebugPendingFailure(void);
PLATFORM_API void GlobalDebugResetPeak(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// Catch code for PlatformGuard that accepts every exception.
constexpr DWORD PLATFORM_ANY_EXCEPTION = 0;

// Runs body(). Returns 1 when it completes, 0 when an exception of the given code (or any
// exception, for PLATFORM_ANY_EXCEPTION) is raised inside it; other exceptions pass on.
// The body must hold nothing that needs releasing when it is abandoned: keep handles in
// the caller, which releases them after the guard.
//
// PlatformFinally(body, release): runs body(); when an exception passes out of it, runs
// release() first and then lets the same exception go on to the caller.
#ifdef _WIN32
#include "platform/platform_guard_win32.h"
#else
#include "platform/platform_guard_posix.h"
#endif
#endif  // __cplusplus

#endif  // PLATFORM_WINDOWS_KERNEL_H
