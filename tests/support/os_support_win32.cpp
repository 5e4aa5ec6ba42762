/*
 * Implements the system helpers with the Windows API and the C runtime's descriptors. What has no
 * counterpart here is answered with a reason text, and the matching calls return a fixed failure
 * value, so a test should ask for the reason before relying on the call.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <system_error>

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
    // Reserving without committing takes address space but no memory, and a touch of the range
    // would fault.
    return VirtualAlloc(nullptr, length, MEM_RESERVE, PAGE_NOACCESS);
}

void ReleaseAddressRange(void* range, size_t /*length*/) {
    // MEM_RELEASE demands a size of 0 and the base address VirtualAlloc returned; it frees the
    // whole reservation, hence the unused length.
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

int RunWithFileSizeLimit(uint64_t /*limit*/, const std::function<int()>& /*body*/) {
    return 255;
}

const char* FileSizeLimitUnavailable() {
    return "Windows has no per-process file-size limit (and no fork) to make a write fail "
           "part way";
}

// Making a link needs a privilege (or developer mode) on Windows, and Wine may not make one
// at all: one is tried once, in the temporary folder.
const char* SymbolicLinksUnavailable() {
    // A static initialiser runs once per process, so later calls reuse the first answer.
    static const bool available = [] {
        std::error_code error;
        // The process id keeps test programs running at the same time from colliding on one name.
        const std::filesystem::path link =
            std::filesystem::temp_directory_path(error) /
            ("pcx-link-probe-" + std::to_string(GetCurrentProcessId()));
        // The target need not exist, since a link may dangle.
        std::filesystem::create_symlink("target", link, error);
        if (error) return false;
        std::filesystem::remove(link, error);
        return true;
    }();
    return available ? nullptr
                     : "this Windows cannot make symbolic links (CreateSymbolicLink fails)";
}
