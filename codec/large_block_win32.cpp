// Large blocks on Windows: large pages need a privilege that programs seldom hold, so the
// heap's blocks serve.
#include "codec/large_block.h"

void* AllocateLargeBlock(size_t size) {
    (void)size;
    return nullptr;
}
