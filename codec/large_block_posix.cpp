// Large blocks on POSIX: whole 2 MiB pages, aligned to them and marked for transparent huge
// pages before their first use. A block that ends inside a huge page, or starts inside one,
// has that page faulted in 4 KiB at a time.
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "codec/large_block.h"

void* AllocateLargeBlock(size_t size) {
    constexpr size_t kHugePage = size_t{2} << 20;
    if (size < 2 * kHugePage || size > SIZE_MAX - kHugePage) return nullptr;
    const size_t span = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, span) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    // Advice only: a system that declines it leaves the block as it was.
    madvise(block, span, MADV_HUGEPAGE);
#endif
    return block;
}
