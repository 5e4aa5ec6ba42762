// PlatformGuard and PlatformFinally: structured exceptions caught and passed on in C++, over
// the kernel services of platform/windows_kernel.h. Each system has its form
// (platform_guard_posix.h, platform_guard_win32.h). Not installed: the module and the tests use
// it; callers of the module catch structured exceptions with their own compiler's means.
#ifndef PLATFORM_PLATFORM_GUARD_H
#define PLATFORM_PLATFORM_GUARD_H

#include "platform/windows_kernel.h"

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

#endif  // PLATFORM_PLATFORM_GUARD_H
