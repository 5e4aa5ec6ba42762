// PlatformGuard on Windows: a structured-exception handler around the body. Included
// through platform/windows_kernel.h only.
#ifndef PLATFORM_PLATFORM_GUARD_WIN32_H
#define PLATFORM_PLATFORM_GUARD_WIN32_H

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

#endif  // PLATFORM_PLATFORM_GUARD_WIN32_H
