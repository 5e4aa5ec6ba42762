// How many global-memory allocations have failed in this process, so that a failed command
// can be told as "not enough memory" when one of them failed during it.
#ifndef TOOLS_ALLOCATION_FAILURES_H
#define TOOLS_ALLOCATION_FAILURES_H

#include <cstdint>

int64_t FailedAllocations();

#endif  // TOOLS_ALLOCATION_FAILURES_H
