// The POSIX calls of <unistd.h> the benchmarks use that the Windows C runtime lacks: pread,
// as a seek and a read (each file is read from one thread), and fsync.
#ifndef BENCH_WIN32_UNISTD_H
#define BENCH_WIN32_UNISTD_H

#include <io.h>
#include <stdint.h>
#include <sys/types.h>
#include_next <unistd.h>

static inline ssize_t pread(int fd, void* buffer, size_t count, int64_t offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    const unsigned int asked = count > 0x40000000u ? 0x40000000u : (unsigned int)count;
    return _read(fd, buffer, asked);
}

static inline int fsync(int fd) {
    return _commit(fd);
}

#endif  // BENCH_WIN32_UNISTD_H
