// mkdtemp, which the Windows C runtime lacks: the six trailing X become digits made from the
// process and a count until _mkdir makes a folder that did not exist.
#ifndef BENCH_WIN32_STDLIB_H
#define BENCH_WIN32_STDLIB_H

#include_next <stdlib.h>

#include <direct.h>
#include <errno.h>
#include <process.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static inline char* mkdtemp(char* pattern) {
    const size_t length = strlen(pattern);
    if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return NULL;
    }
    const unsigned seed = (unsigned)_getpid() * 977u + (unsigned)time(NULL);
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        char digits[16];
        snprintf(digits, sizeof digits, "%06u", (seed + attempt * 7919u) % 1000000u);
        memcpy(pattern + length - 6, digits, 6);
        if (_mkdir(pattern) == 0) return pattern;
        if (errno != EEXIST) return NULL;
    }
    return NULL;
}

#endif  // BENCH_WIN32_STDLIB_H
