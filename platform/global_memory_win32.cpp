// Global memory on Windows, for test builds: kernel32's blocks, counted as the POSIX
// stand-in counts its own, with the same switch that fails the Nth allocation. The module's
// test builds link this library before kernel32, so their GlobalAlloc family lands here
// (Tq7Kernel.def gives these functions kernel32's names); the shipped module calls kernel32
// directly.
//
// Only blocks allocated here are known: a call on any other handle fails before it reaches
// kernel32, as the stand-in's calls on an unknown handle do.
#include "global_memory_debug.h"
#include "platform/windows_kernel.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct Block {
    SIZE_T size;        // bytes asked for
    int64_t lockCount;  // locks of a movable block
    bool movable;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<HGLOBAL, Block> blocks;
    platform::HeapCounting counting;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry();  // never destroyed: usable until exit
    return *registry;
}

Block* FindLocked(Registry& reg, HGLOBAL handle) {
    auto it = reg.blocks.find(handle);
    return it == reg.blocks.end() ? nullptr : &it->second;
}

}  // namespace

std::mutex& platform::HeapLock() {
    return TheRegistry().mutex;
}

platform::HeapCounting& platform::TheHeapCounting() {
    return TheRegistry().counting;
}

extern "C" {

HGLOBAL WINAPI CountedGlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    GlobalDebugCounters& c = reg.counting.counters;
    if (!platform::CountRequest(reg.counting, dwBytes)) return nullptr;
    HGLOBAL handle = GlobalAlloc(uFlags, dwBytes);
    if (handle == nullptr) {
        ++c.failedAllocations;
        return nullptr;
    }
    try {
        reg.blocks.emplace(handle, Block{dwBytes, 0, (uFlags & GMEM_MOVEABLE) != 0});
    } catch (const std::bad_alloc&) {
        GlobalFree(handle);
        ++c.failedAllocations;
        return nullptr;
    }
    platform::CountNewBlock(reg.counting, dwBytes);
    return handle;
}

LPVOID WINAPI CountedGlobalLock(HGLOBAL hMem) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    Block* block = FindLocked(reg, hMem);
    if (block == nullptr) return nullptr;
    LPVOID data = GlobalLock(hMem);
    if (data != nullptr && block->movable) {
        ++block->lockCount;
        ++reg.counting.counters.locks;
    }
    return data;
}

BOOL WINAPI CountedGlobalUnlock(HGLOBAL hMem) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    Block* block = FindLocked(reg, hMem);
    if (block == nullptr || !block->movable || block->lockCount == 0) return FALSE;
    GlobalUnlock(hMem);
    --block->lockCount;
    --reg.counting.counters.locks;
    return block->lockCount > 0 ? TRUE : FALSE;
}

HGLOBAL WINAPI CountedGlobalHandle(LPCVOID pMem) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    // kernel32 finds the handle (a fixed block's handle is its address); it is kept only
    // when it names a block of ours.
    HGLOBAL handle = GlobalHandle(pMem);
    return handle != nullptr && FindLocked(reg, handle) != nullptr ? handle : nullptr;
}

HGLOBAL WINAPI CountedGlobalFree(HGLOBAL hMem) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    Block* block = FindLocked(reg, hMem);
    if (block == nullptr) return hMem;
    platform::CountFreedBlock(reg.counting, block->size);
    reg.blocks.erase(hMem);
    return GlobalFree(hMem);
}

SIZE_T WINAPI CountedGlobalSize(HGLOBAL hMem) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    const Block* block = FindLocked(reg, hMem);
    return block == nullptr ? 0 : block->size;
}

}  // extern "C"
