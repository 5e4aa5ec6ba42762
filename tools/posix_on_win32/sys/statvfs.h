// Free space of a folder's volume on Windows, from GetDiskFreeSpaceExA: the bytes this user
// may still write, in blocks of one byte.
#ifndef TOOLS_POSIX_ON_WIN32_SYS_STATVFS_H
#define TOOLS_POSIX_ON_WIN32_SYS_STATVFS_H

#include <errno.h>
#include <stdint.h>
#include <windows.h>

struct statvfs {
    uint64_t f_bavail;
    uint64_t f_frsize;
};

static inline int statvfs(const char* path, struct statvfs* fs) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(path, &available, NULL, NULL)) {
        errno = ENOENT;
        return -1;
    }
    fs->f_bavail = available.QuadPart;
    fs->f_frsize = 1;
    return 0;
}

#endif  // TOOLS_POSIX_ON_WIN32_SYS_STATVFS_H
