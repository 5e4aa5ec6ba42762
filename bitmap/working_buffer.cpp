/*
 * Callers hold only the locked address: release recovers the handle from it through GlobalHandle,
 * so none is stored beside the buffer.
 */
#include "bitmap/working_buffer.h"

#include "common/checked_size.h"
#include "platform/windows_kernel.h"

uint8_t* AllocateWorkingBuffer(int64_t bytes) {
    if (bytes < 0 || bytes > MAX_BLOCK_BYTES) return nullptr;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(bytes));
    if (handle == nullptr) return nullptr;
    auto* address = static_cast<uint8_t*>(GlobalLock(handle));
    // Without an address the block could never be released, so it goes here.
    if (address == nullptr) GlobalFree(handle);
    return address;
}

void ReleaseWorkingBuffer(const void* address) {
    if (address == nullptr) return;
    HGLOBAL handle = GlobalHandle(address);
    GlobalUnlock(handle);
    GlobalFree(handle);
}
