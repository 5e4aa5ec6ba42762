// Large blocks on POSIX: transparent huge pages for the whole 2 MiB pages inside the block.
#include <stdint.h>
#include <sys/mman.h>

#include "codec/memory_hint.h"

void HintLargeBlock(void* block, size_t size) {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    if (block == nullptr || size < 2 * kHugePage) return;
    const auto start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = (start + size) & ~(kHugePage - 1);
    // Advice only: a system that declines it leaves the block as it was.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}
