// Error numbers the tool names that the Windows C runtime does not define. Windows has no
// disk quotas per user reported this way; the number is one no call gives.
#ifndef TOOLS_POSIX_ON_WIN32_ERRNO_H
#define TOOLS_POSIX_ON_WIN32_ERRNO_H

#include_next <errno.h>

#ifndef EDQUOT
#define EDQUOT 1133
#endif

#endif  // TOOLS_POSIX_ON_WIN32_ERRNO_H
