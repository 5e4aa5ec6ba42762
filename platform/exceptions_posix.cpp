// Structured exceptions on POSIX, carried as a C++ exception to the nearest PlatformGuard.
#include "platform/windows_kernel.h"

extern "C" void WINAPI RaiseException(DWORD dwExceptionCode, DWORD /*dwExceptionFlags*/,
                                      DWORD /*nNumberOfArguments*/,
                                      const ULONG_PTR* /*lpArguments*/) {
    throw PlatformRaisedException{dwExceptionCode};
}
