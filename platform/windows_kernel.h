// Windows kernel services used by the PCX module: movable global memory and structured
// exceptions, with the Windows names and signatures.
//
// On Windows this header only includes <windows.h>, and the module links kernel32. Elsewhere
// it declares the same names, implemented by the platform library (libTq7Kernel), together
// with the GDI bitmap records the module exchanges with its callers.
//
// The platform library also offers a debug interface, as a debug heap does: counters of live
// blocks and outstanding locks, and a switch that fails the Nth allocation from now on.
#ifndef PLATFORM_WINDOWS_KERNEL_H
#define PLATFORM_WINDOWS_KERNEL_H

#ifdef _WIN32
#include <windows.h>
#else

#include <stddef.h>
#include <stdint.h>

#if defined(PLATFORM_BUILDING)
#define PLATFORM_API __attribute__((visibility("default")))
#else
#define PLATFORM_API
#endif

#define WINAPI

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HGLOBAL;

#define TRUE 1
#define FALSE 0

// GlobalAlloc flags.
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define BI_RGB 0

// Packed-bitmap records, laid out as in wingdi.h (no padding in either).
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

#ifdef __cplusplus
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER must be 40 bytes");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD must be 4 bytes");
extern "C" {
#endif

// Global memory. A handle names a block whose bytes may move while it is unlocked; an
// unknown handle makes every call fail as Windows does (null address, FALSE, or the handle).
PLATFORM_API HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
PLATFORM_API LPVOID WINAPI GlobalLock(HGLOBAL hMem);
PLATFORM_API BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
PLATFORM_API HGLOBAL WINAPI GlobalHandle(LPCVOID pMem);
PLATFORM_API HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);  // null on success, else hMem
PLATFORM_API SIZE_T WINAPI GlobalSize(HGLOBAL hMem);   // 0 for an unknown handle

// Structured exceptions: RaiseException unwinds to the nearest PlatformGuard (below) that
// accepts its code. It never returns to its caller.
PLATFORM_API void WINAPI RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags,
                                        DWORD nNumberOfArguments, const ULONG_PTR* lpArguments);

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
// What RaiseException throws; only PlatformGuard should catch it.
struct PLATFORM_API PlatformRaisedException {
    DWORD code;
};
#endif

#endif  // _WIN32

#ifdef __cplusplus
// Catch code for PlatformGuard that accepts every exception.
constexpr DWORD PLATFORM_ANY_EXCEPTION = 0;

// Runs body(). Returns 1 when it completes, 0 when an exception of the given code (or any
// exception, for PLATFORM_ANY_EXCEPTION) is raised inside it; other exceptions pass on.
// The body must hold nothing that needs releasing when it is abandoned: keep handles in
// the caller, which releases them after the guard.
#ifdef _WIN32
template <class Body>
inline int PlatformGuardRun(Body& body) {
    body();
    return 1;
}
inline int PlatformGuardFilter(DWORD raised, DWORD code) {
    return (code == PLATFORM_ANY_EXCEPTION || raised == code) ? EXCEPTION_EXECUTE_HANDLER
                                                              : EXCEPTION_CONTINUE_SEARCH;
}
template <class Body>
inline int PlatformGuard(DWORD code, Body&& body) {
    __try {
        return PlatformGuardRun(body);
    } __except (PlatformGuardFilter(GetExceptionCode(), code)) {
        return 0;
    }
}
#else
template <class Body>
inline int PlatformGuard(DWORD code, Body&& body) {
    try {
        body();
        return 1;
    } catch (const PlatformRaisedException& e) {
        if (code != PLATFORM_ANY_EXCEPTION && e.code != code) throw;
        return 0;
    } catch (...) {
        if (code != PLATFORM_ANY_EXCEPTION) throw;
        return 0;
    }
}

// Runs body(); when an exception passes out of it, runs release() first and then lets
// the same exception go on to the caller.
template <class Body, class Release>
inline void PlatformFinally(Body&& body, Release&& release) {
    try {
        body();
    } catch (...) {
        release();
        throw;
    }
}
#endif
#endif  // __cplusplus

#endif  // PLATFORM_WINDOWS_KERNEL_H
