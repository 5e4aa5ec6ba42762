/* Windows kernel services used by the PCX module: movable global memory (GlobalAlloc,
 * GlobalLock, GlobalUnlock, GlobalHandle, GlobalFree, GlobalSize) and RaiseException, with the
 * Windows names and signatures, and the GDI bitmap records the module exchanges with its
 * callers (BITMAPINFOHEADER, RGBQUAD).
 *
 * On Windows this header includes <windows.h>, and callers link kernel32. Elsewhere
 * windows_kernel_posix.h declares the same names, implemented by the platform library
 * (libTq7Kernel), with the debug interface of its global heap (platform/kernel_debug.h).
 *
 * The header compiles as C89 and later and as C++98 and later. */
#ifndef PLATFORM_WINDOWS_KERNEL_H
#define PLATFORM_WINDOWS_KERNEL_H

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#define PLATFORM_API
#else
#include "platform/windows_kernel_posix.h"
#endif

#endif /* PLATFORM_WINDOWS_KERNEL_H */
