// Blocks of the library's calls: from the caller's realloc-style function when it gave one,
// else from malloc.
#ifndef CODEC_CODEC_MEMORY_H
#define CODEC_CODEC_MEMORY_H

#include <stddef.h>
#include <stdlib.h>

#include "pcx/pcx.h"

// A block of size bytes (at least 1), or null.
inline void* CodecAllocate(pcx_realloc_fn fn, void* context, size_t size) {
    if (size == 0) size = 1;
    return fn != nullptr ? fn(context, nullptr, size) : malloc(size);
}

// The block grown or shrunk to size bytes (at least 1), or null with the block unchanged.
inline void* CodecReallocate(pcx_realloc_fn fn, void* context, void* block, size_t size) {
    if (size == 0) size = 1;
    return fn != nullptr ? fn(context, block, size) : realloc(block, size);
}

// Releases a block; null does nothing.
inline void CodecRelease(pcx_realloc_fn fn, void* context, void* block) {
    if (block == nullptr) return;
    if (fn != nullptr) {
        fn(context, block, 0);
    } else {
        free(block);
    }
}

#endif  // CODEC_CODEC_MEMORY_H
