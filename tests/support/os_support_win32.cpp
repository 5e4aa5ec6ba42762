#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "tests/support/os_support.h"

DialogPipe::DialogPipe() {
    if (_pipe(fds_, 4096, _O_BINARY) != 0) fds_[0] = fds_[1] = -1;
}

DialogPipe::~DialogPipe() {
    for (int fd : fds_) {
        if (fd >= 0) _close(fd);
    }
}

DialogArg ClosedDescriptor() {
    int fd = 900;
    while (_get_osfhandle(fd) != -1) ++fd;
    return static_cast<DialogArg>(fd);
}

void* ReserveAddressRange(size_t length) {
    return VirtualAlloc(nullptr, length, MEM_RESERVE, PAGE_NOACCESS);
}

void ReleaseAddressRange(void* range, size_t /*length*/) {
    VirtualFree(range, 0, MEM_RELEASE);
}

const char* LinuxToolsUnavailable() {
    return "the independent image tools are Linux programs, which a Windows program cannot "
           "start; the Linux build runs these comparisons, and the same-bytes test compares "
           "this build's files with the Linux build's";
}

bool CanRunProgram(const char* /*path*/) {
    return false;
}
