// The POSIX file-control names the benchmarks use, given on Windows by the C runtime. POSIX has
// no text mode, so each access mode brings the runtime's binary flag with it and every file
// opens as bytes; O_CLOEXEC is the runtime's no-inherit flag; a descriptor is open when the
// runtime has a system handle for it. Windows has no FIFOs to open without blocking.
#ifndef BENCH_WIN32_FCNTL_H
#define BENCH_WIN32_FCNTL_H

#include <errno.h>
#include_next <fcntl.h>
#include <io.h>

#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR
#define O_RDONLY (_O_RDONLY | _O_BINARY)
#define O_WRONLY (_O_WRONLY | _O_BINARY)
#define O_RDWR (_O_RDWR | _O_BINARY)
#define O_CLOEXEC _O_NOINHERIT
#define O_NONBLOCK 0
#define F_GETFD 1

// Only F_GETFD: 0 for an open descriptor, -1 (errno EBADF) for a closed one.
static inline int fcntl(int fd, int command, ...) {
    if (command != F_GETFD || _get_osfhandle(fd) == -1) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

#endif  // BENCH_WIN32_FCNTL_H
