// The library's own large pixel blocks, when the caller names no allocator.
#ifndef CODEC_LARGE_BLOCK_H
#define CODEC_LARGE_BLOCK_H

#include <stddef.h>

// A block of size bytes that free() releases, backed by large pages where the system has them,
// or null when it has none or the block is too small to gain from them (the caller then takes
// malloc's). A 4000 x 3000 image then takes a few dozen page faults, not thousands.
void* AllocateLargeBlock(size_t size);

#endif  // CODEC_LARGE_BLOCK_H
