// Structured exceptions on POSIX, carried as a C++ exception to the nearest PlatformGuard.
#include "platform/platform_guard.h"

extern "C" void WINAPI RaiseException(DWORD dwExceptionCode, DWORD /*dwExceptionFlags*/,
                                      DWORD /*nNumberOfArguments*/,
                                      const ULONG_PTR* /*lpArguments*/) {
    throw PlatformRaisedException{dwExceptionCode};
}
