/* The kernel stand-in's declarations on POSIX: the Windows types, records, global-memory
 * calls and RaiseException that platform/windows_kernel.h gives on every system, implemented
 * by libTq7Kernel, and the debug interface of its global heap. Included through
 * platform/windows_kernel.h only. Not installed on Windows. */
#ifndef PLATFORM_WINDOWS_KERNEL_POSIX_H
#define PLATFORM_WINDOWS_KERNEL_POSIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(PLATFORM_BUILDING)
#define PLATFORM_API __attribute__((visibility("default")))
#else
#define PLATFORM_API
#endif

/* The C calling convention, spelled out where a compiler could be told to use another by
 * default (-mrtd on 32-bit x86). */
#if defined(__i386__) && defined(__GNUC__)
#define WINAPI __attribute__((cdecl))
#else
#define WINAPI
#endif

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

/* GlobalAlloc flags. */
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define BI_RGB 0

/* Packed-bitmap records, laid out as in wingdi.h (no padding in either), whatever packing
 * the caller has set. */
#pragma pack(push, 4)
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
#pragma pack(pop)

/* Compile-time checks of the sizes, in a form every C and C++ dialect takes. */
typedef char PlatformBitmapInfoHeaderIs40Bytes[sizeof(BITMAPINFOHEADER) == 40 ? 1 : -1];
typedef char PlatformRgbQuadIs4Bytes[sizeof(RGBQUAD) == 4 ? 1 : -1];

#ifdef __cplusplus
extern "C" {
#endif

/* Global memory. A handle names a block whose bytes may move while it is unlocked; an
 * unknown handle makes every call fail as Windows does (null address, FALSE, or the handle). */
PLATFORM_API HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
PLATFORM_API LPVOID WINAPI GlobalLock(HGLOBAL hMem);
PLATFORM_API BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
PLATFORM_API HGLOBAL WINAPI GlobalHandle(LPCVOID pMem);
PLATFORM_API HGLOBAL WINAPI GlobalFree(HGLOBAL hMem); /* null on success, else hMem */
PLATFORM_API SIZE_T WINAPI GlobalSize(HGLOBAL hMem);  /* 0 for an unknown handle */

/* Structured exceptions: RaiseException carries its code as a C++ exception to the nearest
 * handler (the module's own guards, or a C++ caller's catch). It never returns to its
 * caller. */
PLATFORM_API void WINAPI RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags,
                                        DWORD nNumberOfArguments, const ULONG_PTR* lpArguments);

#ifdef __cplusplus
} /* extern "C" */
#endif

#include "platform/kernel_debug.h"

#endif /* PLATFORM_WINDOWS_KERNEL_POSIX_H */
