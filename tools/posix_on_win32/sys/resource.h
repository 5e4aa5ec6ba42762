// Resource limits on Windows: a process has no file-size limit, so RLIMIT_FSIZE is always
// unlimited, and it cannot be set.
#ifndef TOOLS_POSIX_ON_WIN32_SYS_RESOURCE_H
#define TOOLS_POSIX_ON_WIN32_SYS_RESOURCE_H

#include <errno.h>
#include <stdint.h>

typedef uint64_t rlim_t;
struct rlimit {
    rlim_t rlim_cur;
    rlim_t rlim_max;
};
#define RLIM_INFINITY (~(rlim_t)0)
#define RLIMIT_FSIZE 1

static inline int getrlimit(int resource, struct rlimit* limit) {
    if (resource != RLIMIT_FSIZE) {
        errno = EINVAL;
        return -1;
    }
    limit->rlim_cur = limit->rlim_max = RLIM_INFINITY;
    return 0;
}

static inline int setrlimit(int resource, const struct rlimit* limit) {
    (void)resource, (void)limit;
    errno = EPERM;
    return -1;
}

#endif  // TOOLS_POSIX_ON_WIN32_SYS_RESOURCE_H
