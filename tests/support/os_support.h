// What the tests need from the system beyond the host library's own calls, with a form for
// each system in os_support_posix.cpp and os_support_win32.cpp.
#ifndef TESTS_SUPPORT_OS_SUPPORT_H
#define TESTS_SUPPORT_OS_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "host/host_services.h"

// A pipe whose write end serves as the percent dialog's descriptor (a C runtime descriptor
// on Windows): the dialog opens on it and, as it is no terminal, draws nothing.
class DialogPipe {
  public:
    DialogPipe();
    ~DialogPipe();
    DialogPipe(const DialogPipe&) = delete;
    DialogPipe& operator=(const DialogPipe&) = delete;

    DialogArg Descriptor() const { return static_cast<DialogArg>(fds_[1]); }
    int ReadEnd() const { return fds_[0]; }
    int WriteEnd() const { return fds_[1]; }

  private:
    int fds_[2];
};

// A descriptor number that is not open, far above those the test opens meanwhile.
DialogArg ClosedDescriptor();

// Address space of length bytes, reserved and never touched; null when it cannot be had.
void* ReserveAddressRange(size_t length);
void ReleaseAddressRange(void* range, size_t length);

// The independent image tools the interop tests compare against are Linux programs. Why this
// test program cannot start them (a Windows program under Wine), or null when it can.
const char* LinuxToolsUnavailable();
// Whether path is a program this test program can start.
bool CanRunProgram(const char* path);

// Runs body in a child process whose files may not grow beyond limit bytes: a write past it
// fails (instead of ending the process). Returns what body returned, as the child's exit
// code (0 to 254), or 255 when the child could not run or did not exit.
int RunWithFileSizeLimit(uint64_t limit, const std::function<int()>& body);
// Why this system cannot run RunWithFileSizeLimit, or null when it can.
const char* FileSizeLimitUnavailable();

// Why symbolic links cannot be made here, or null when they can.
const char* SymbolicLinksUnavailable();

#endif  // TESTS_SUPPORT_OS_SUPPORT_H
