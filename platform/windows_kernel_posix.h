// The kernel stand-in's declarations on POSIX: the Windows types, records, global-memory
// calls and RaiseException that platform/windows_kernel.h gives on every system, implemented
// by libTq7Kernel. Included through platform/windows_kernel.h only.
#ifndef PLATFORM_WINDOWS_KERNEL_POSIX_H
#define PLATFORM_WINDOWS_KERNEL_POSIX_H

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

// Structured exceptions: RaiseException unwinds to the nearest PlatformGuard that
// accepts its code. It never returns to its caller.
PLATFORM_API void WINAPI RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags,
                                        DWORD nNumberOfArguments, const ULONG_PTR* lpArguments);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
// What RaiseException throws; only PlatformGuard should catch it.
struct PLATFORM_API PlatformRaisedException {
    DWORD code;
};
#endif

#endif  // PLATFORM_WINDOWS_KERNEL_POSIX_H
