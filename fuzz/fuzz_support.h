// What the fuzz targets share: files in memory that the module opens by path, a silent
// progress target, the resource counters, and a check that stops the run with a message.
#ifndef FUZZ_FUZZ_SUPPORT_H
#define FUZZ_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_debug.h"

[[noreturn]] inline void FuzzFail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : FuzzFail(#condition, __FILE__, __LINE__))

// A file held in memory (memfd), opened by the module as /proc/self/fd/N. One per target,
// refilled for every input.
class MemFile {
  public:
    explicit MemFile(const char* name)
        : fd_(memfd_create(name, MFD_CLOEXEC)), path_("/proc/self/fd/" + std::to_string(fd_)) {
        FUZZ_CHECK(fd_ >= 0);
    }
    ~MemFile() { close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    void Fill(const uint8_t* data, size_t size) const {
        FUZZ_CHECK(ftruncate(fd_, 0) == 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t put = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            FUZZ_CHECK(put > 0);
            done += static_cast<size_t>(put);
        }
    }

    const char* Path() const { return path_.c_str(); }
    FileRef Ref() const { return reinterpret_cast<FileRef>(path_.c_str()); }

  private:
    int fd_;
    std::string path_;
};

inline int32_t GoOn(int32_t, int32_t, int32_t, int32_t, void*) {
    return 1;
}

// A non-zero progress target that never cancels and draws nothing.
inline ProgressTarget SilentTarget() {
    static ProgressRecord record{GoOn, nullptr};
    return reinterpret_cast<ProgressTarget>(&record);
}

struct Held {
    GlobalDebugCounters memory;
    HostDebugCounters host;
};

inline Held TakeHeld() {
    return Held{GlobalDebugGetCounters(), HostDebugGetCounters()};
}

// Nothing acquired since before is still held: blocks, bytes, locks, open data files; and no
// percent dialog was opened (the targets always pass a progress target).
inline bool NothingHeldSince(const Held& before) {
    const Held now = TakeHeld();
    return now.memory.liveBlocks == before.memory.liveBlocks &&
           now.memory.liveBytes == before.memory.liveBytes &&
           now.memory.locks == before.memory.locks &&
           now.host.openDataFiles == before.host.openDataFiles &&
           now.host.dialogOpens == before.host.dialogOpens;
}

#endif  // FUZZ_FUZZ_SUPPORT_H
