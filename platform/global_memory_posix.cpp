// Global memory: movable blocks named by handles, with the debug counters of the interface.
//
// A movable block's handle is the address of its record; a fixed block's handle is its data
// address, as on Windows. Both are kept in a registry so that an unknown handle fails cleanly.
// Large blocks come straight from mmap (already zero) and ask for transparent huge pages.
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "global_memory_debug.h"
#include "platform/windows_kernel.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMapThreshold = size_t{4} << 20;

struct Block {
    size_t size;        // bytes asked for
    uint8_t* data;      // the block's bytes
    void* mapBase;      // mmap base, or null for a heap block
    size_t mapBytes;    // length of the mapping
    int64_t lockCount;  // locks of a movable block
    bool movable;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<const void*, Block*> byHandle;
    std::unordered_map<const void*, Block*> byData;
    platform::HeapCounting counting;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry();  // never destroyed: usable until exit
    return *registry;
}

void* HandleOf(Block* block) {
    return block->movable ? static_cast<void*>(block) : block->data;
}

Block* FindLocked(Registry& reg, const void* handle) {
    auto it = reg.byHandle.find(handle);
    return it == reg.byHandle.end() ? nullptr : it->second;
}

// Reserves the bytes of a new block, zero-filled.
bool ReserveBytes(Block* block, size_t size) {
    const size_t want = size == 0 ? 1 : size;
    if (want >= kMapThreshold) {
        if (want > SIZE_MAX - 2 * kHugePage) return false;
        // Whole huge pages: a partial one at the end would be faulted in 4 KiB at a time.
        const size_t span = (want + kHugePage - 1) & ~(kHugePage - 1);
        const size_t length = span + kHugePage;
        void* base =
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return false;
        const uintptr_t aligned =
            (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
#ifdef MADV_HUGEPAGE
        madvise(reinterpret_cast<void*>(aligned), span, MADV_HUGEPAGE);
#endif
        block->mapBase = base;
        block->mapBytes = length;
        block->data = reinterpret_cast<uint8_t*>(aligned);
        return true;
    }
    block->data = static_cast<uint8_t*>(std::calloc(1, want));
    return block->data != nullptr;
}

void ReleaseBytes(Block* block) {
    if (block->mapBase != nullptr) {
        munmap(block->mapBase, block->mapBytes);
    } else {
        std::free(block->data);
    }
}

}  // namespace

std::mutex& platform::HeapLock() {
    return TheRegistry().mutex;
}

platform::HeapCounting& platform::TheHeapCounting() {
    return TheRegistry().counting;
}

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    Registry& reg = TheRegistry();
    {
        std::lock_guard<std::mutex> guard(reg.mutex);
        if (!platform::CountRequest(reg.counting, dwBytes)) return nullptr;
    }
    Block* block =
        new (std::nothrow) Block{dwBytes, nullptr, nullptr, 0, 0, (uFlags & GMEM_MOVEABLE) != 0};
    if (block == nullptr || !ReserveBytes(block, dwBytes)) {
        delete block;
        std::lock_guard<std::mutex> guard(reg.mutex);
        ++reg.counting.counters.failedAllocations;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(reg.mutex);
    try {
        reg.byHandle.emplace(HandleOf(block), block);
        reg.byData.emplace(block->data, block);
    } catch (const std::bad_alloc&) {
        reg.byHandle.erase(HandleOf(block));
        ReleaseBytes(block);
        delete block;
        ++reg.counting.counters.failedAllocations;
        return nullptr;
    }
    platform::CountNewBlock(reg.counting, dwBytes);
    return HandleOf(block);
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    Block* block = FindLocked(reg, hMem);
    if (block == nullptr) return nullptr;
    if (block->movable) {
        ++block->lockCount;
        ++reg.counting.counters.locks;
    }
    return block->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    Block* block = FindLocked(reg, hMem);
    if (block == nullptr || !block->movable || block->lockCount == 0) return FALSE;
    --block->lockCount;
    --reg.counting.counters.locks;
    return block->lockCount > 0 ? TRUE : FALSE;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    auto it = reg.byData.find(pMem);
    return it == reg.byData.end() ? nullptr : HandleOf(it->second);
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    Registry& reg = TheRegistry();
    Block* block = nullptr;
    {
        std::lock_guard<std::mutex> guard(reg.mutex);
        block = FindLocked(reg, hMem);
        if (block == nullptr) return hMem;
        reg.byHandle.erase(hMem);
        reg.byData.erase(block->data);
        platform::CountFreedBlock(reg.counting, block->size);
    }
    ReleaseBytes(block);
    delete block;
    return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    Block* block = FindLocked(reg, hMem);
    return block == nullptr ? 0 : block->size;
}

}  // extern "C"
