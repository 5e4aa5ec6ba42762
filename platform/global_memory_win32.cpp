// Global memory on Windows, for test builds: kernel32's blocks, counted as the POSIX
// stand-in counts its own, with the same switch that fails the Nth allocation. The module's
// test builds link this library before kernel32, so their GlobalAlloc family lands here
// (Tq7Kernel.def gives these functions kernel32's names); the shipped module calls kernel32
// directly.
//
// Only blocks allocated here are known: a call on any other handle fails before it reaches
// kernel32, as the stand-in's calls on an unknown handle do.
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
    GlobalDebugCounters counters{};
    int64_t failCountdown = 0;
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

extern "C" {

HGLOBAL WINAPI CountedGlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    GlobalDebugCounters& c = reg.counters;
    if (static_cast<int64_t>(dwBytes) > c.largestRequest) {
        c.largestRequest = static_cast<int64_t>(dwBytes);
    }
    if (reg.failCountdown > 0 && --reg.failCountdown == 0) {
        ++c.failedAllocations;
        return nullptr;
    }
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
    ++c.liveBlocks;
    ++c.allocations;
    c.liveBytes += static_cast<int64_t>(dwBytes);
    if (c.liveBytes > c.peakLiveBytes) c.peakLiveBytes = c.liveBytes;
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
        ++reg.counters.locks;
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
    --reg.counters.locks;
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
    // Locks still held stay counted: they were never released.
    --reg.counters.liveBlocks;
    reg.counters.liveBytes -= static_cast<int64_t>(block->size);
    reg.blocks.erase(hMem);
    return GlobalFree(hMem);
}

SIZE_T WINAPI CountedGlobalSize(HGLOBAL hMem) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    const Block* block = FindLocked(reg, hMem);
    return block == nullptr ? 0 : block->size;
}

GlobalDebugCounters GlobalDebugGetCounters(void) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    return reg.counters;
}

void GlobalDebugFailAllocation(int64_t nth) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    reg.failCountdown = nth > 0 ? nth : 0;
}

int64_t GlobalDebugPendingFailure(void) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    return reg.failCountdown;
}

void GlobalDebugResetPeak(void) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    reg.counters.peakLiveBytes = reg.counters.liveBytes;
    reg.counters.largestRequest = 0;
}

}  // extern "C"
