// On Windows the module allocates from kernel32, which keeps no count: no failure is ever
// seen, and a load or save that ran out of memory is reported by what the file shows.
#include "allocation_failures.h"

int64_t FailedAllocations() {
    return 0;
}
