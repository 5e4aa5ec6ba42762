// On POSIX the module's blocks come from the kernel stand-in, which counts its failures.
#include "allocation_failures.h"

#include "platform/windows_kernel.h"

int64_t FailedAllocations() {
    return GlobalDebugGetCounters().failedAllocations;
}
