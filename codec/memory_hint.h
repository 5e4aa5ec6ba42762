// What the system is told about the library's own large blocks.
#ifndef CODEC_MEMORY_HINT_H
#define CODEC_MEMORY_HINT_H

#include <stddef.h>

// Asks the system to back a fresh block of size bytes from malloc with large pages where it
// can, before its first use: a 4000 x 3000 image then takes a few hundred page faults, not
// tens of thousands. Nothing changes in what the block holds.
void HintLargeBlock(void* block, size_t size);

#endif  // CODEC_MEMORY_HINT_H
