/* clock_gettime for the shipped Windows programs, which link the C++ runtime statically. The
 * C++ library's clocks call it; the static winpthread's own copy shares its object file with
 * clock_settime, which would make every program import SetSystemTime, the call that sets the
 * machine's clock. This one reads the two clocks the C++ library asks for, and sets nothing. */
#include <errno.h>
#include <stdint.h>
#include <time.h>
#include <windows.h>

/* 100-nanosecond intervals from 1601-01-01, where FILETIME counts from, to 1970-01-01. */
#define PCX_FILETIME_TO_UNIX 116444736000000000LL

int clock_gettime(clockid_t clock, struct timespec* now) {
    if (now == NULL) {
        errno = EINVAL;
        return -1;
    }
    if (clock == CLOCK_REALTIME) {
        FILETIME file;
        GetSystemTimeAsFileTime(&file);
        const int64_t ticks =
            (int64_t)(((uint64_t)file.dwHighDateTime << 32) | file.dwLowDateTime) -
            PCX_FILETIME_TO_UNIX;
        now->tv_sec = (time_t)(ticks / 10000000);
        now->tv_nsec = (long)(ticks % 10000000) * 100;
        return 0;
    }
    if (clock == CLOCK_MONOTONIC) {
        LARGE_INTEGER count;
        LARGE_INTEGER frequency;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&frequency);
        /* The remainder is below the frequency (a few GHz at most), so the product fits. */
        now->tv_sec = (time_t)(count.QuadPart / frequency.QuadPart);
        now->tv_nsec =
            (long)(count.QuadPart % frequency.QuadPart * 1000000000 / frequency.QuadPart);
        return 0;
    }
    errno = EINVAL;
    return -1;
}
