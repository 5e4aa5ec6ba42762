// Large blocks on Windows: large pages need a privilege that programs seldom hold, so the
// heap's pages stay as they are.
#include "codec/memory_hint.h"

void HintLargeBlock(void* block, size_t size) {
    (void)block;
    (void)size;
}
