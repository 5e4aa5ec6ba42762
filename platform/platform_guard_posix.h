// PlatformGuard and PlatformFinally on POSIX: RaiseException throws PlatformRaisedException,
// caught here as a C++ exception. Included through platform/platform_guard.h only.
#ifndef PLATFORM_PLATFORM_GUARD_POSIX_H
#define PLATFORM_PLATFORM_GUARD_POSIX_H

// What RaiseException throws; only PlatformGuard should catch it.
struct PLATFORM_API PlatformRaisedException {
    DWORD code;
};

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

template <class Body, class Release>
inline void PlatformFinally(Body&& body, Release&& release) {
    try {
        body();
    } catch (...) {
        release();
        throw;
    }
}

#endif  // PLATFORM_PLATFORM_GUARD_POSIX_H
