// Working buffers of one call: movable, zero-filled global blocks that stay locked for their
// whole use and are known by their locked address.
#ifndef BITMAP_WORKING_BUFFER_H
#define BITMAP_WORKING_BUFFER_H

#include <stdint.h>

// A locked, zero-filled buffer of the given size, or null (also for a negative size or one
// over 2^31 - 1).
uint8_t* AllocateWorkingBuffer(int64_t bytes);

// Finds the buffer's handle, unlocks and frees it; null does nothing.
void ReleaseWorkingBuffer(const void* address);

#endif  // BITMAP_WORKING_BUFFER_H
