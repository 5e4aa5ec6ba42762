// Checks that a call left nothing behind: no global block, no lock, no open data file.
#ifndef TESTS_SUPPORT_RESOURCE_CHECK_H
#define TESTS_SUPPORT_RESOURCE_CHECK_H

#include <gtest/gtest.h>

#include "host/host_debug.h"
#include "platform/kernel_debug.h"

struct ResourceSnapshot {
    GlobalDebugCounters memory;
    HostDebugCounters host;
};

ResourceSnapshot TakeResourceSnapshot();

// Success when, since before, the live blocks grew by exactly extraBlocks (the block a load
// returns), and no lock and no open data file was added.
::testing::AssertionResult NothingHeldSince(const ResourceSnapshot& before,
                                            int64_t extraBlocks = 0);

#endif  // TESTS_SUPPORT_RESOURCE_CHECK_H
