// A file-size limit for the calling process (a forked child, as a rule): SIGXFSZ is ignored,
// so that a write past the limit fails with EFBIG instead of ending the process.
#ifndef TESTS_SUPPORT_FILE_SIZE_LIMIT_H
#define TESTS_SUPPORT_FILE_SIZE_LIMIT_H

#include <signal.h>
#include <sys/resource.h>

// false when the limit could not be set.
inline bool LimitFileSize(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{};
    getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &rl) == 0;
}

#endif  // TESTS_SUPPORT_FILE_SIZE_LIMIT_H
