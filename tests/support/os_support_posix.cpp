/*
 * Implements the system helpers with POSIX calls. The file-size helper forks, so the limit and the
 * ignored signal stay in the child and the parent learns the outcome from the exit status alone.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/os_support.h"

DialogPipe::DialogPipe() {
    // Both ends become -1 on failure, which the destructor takes as nothing to close.
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
}

DialogPipe::~DialogPipe() {
    for (int fd : fds_) {
        if (fd >= 0) close(fd);
    }
}

DialogArg ClosedDescriptor() {
    int fd = 900;
    while (fcntl(fd, F_GETFD) != -1) ++fd;
    return static_cast<DialogArg>(fd);
}

void* ReserveAddressRange(size_t length) {
    void* range =
        mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return range == MAP_FAILED ? nullptr : range;
}

void ReleaseAddressRange(void* range, size_t length) {
    munmap(range, length);
}

const char* LinuxToolsUnavailable() {
    return nullptr;
}

bool CanRunProgram(const char* path) {
    return access(path, X_OK) == 0;
}

int RunWithFileSizeLimit(uint64_t limit, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (!LimitFileSize(static_cast<rlim_t>(limit))) _exit(254);
        const int result = body();
        // A result outside 0 to 254, such as -1 or 300, becomes 254, which keeps 255 for the
        // parent's own failures. _exit skips the exit handlers and stream flushing inherited from
        // the parent.
        _exit(result < 0 || result > 254 ? 254 : result);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 255;
    return WEXITSTATUS(status);
}

const char* FileSizeLimitUnavailable() {
    return nullptr;
}

const char* SymbolicLinksUnavailable() {
    return nullptr;
}
