// The tool's system layer: every call of the operating system the tool makes, behind names
// that say what the tool needs, with one body per system (system_posix.cpp,
// system_win32.cpp). Outputs and stop signals have their own part (output_file.h). Failures
// are given as errno values, worded once for people by the messages (messages.h).
#ifndef TOOLS_SYSTEM_H
#define TOOLS_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "imagefile/byte_sink.h"

// Memory for bytes read in: null when there is none. Large blocks get whole huge pages where
// the system has them, as the codec's and the bitmap blocks' do.
void* AllocateBytes(size_t size);
void ReleaseBytes(void* block, size_t size);

// An allocator whose vectors leave the bytes they grow by unset (bytes read into memory are
// written once, by the read, not zeroed first), from AllocateBytes.
template <class T>
struct UnsetAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* block = AllocateBytes(n * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t n) noexcept { ReleaseBytes(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const UnsetAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const UnsetAllocator<U>&) const noexcept {
        return false;
    }
    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// Bytes read into memory.
using Bytes = std::vector<uint8_t, UnsetAllocator<uint8_t>>;

// Whether a write's errno value says the disk or the file-size limit has no room (ENOSPC,
// EFBIG, and EDQUOT where the system has quotas).
bool IsDiskFull(int err);

// What a path names, links followed.
enum class PathKind { kMissing, kDirectory, kRegular, kOther };

struct PathFacts {
    PathKind kind = PathKind::kMissing;
    int err = 0;  // why it is missing (ENOENT, ENOTDIR, EACCES, ENAMETOOLONG...)
    // The file itself: two paths with the same identity name one file.
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;  // bytes of a regular file
};

PathFacts InspectPath(const std::string& path);

// Whether two facts name one existing file.
inline bool SameFile(const PathFacts& a, const PathFacts& b) {
    return a.kind != PathKind::kMissing && b.kind != PathKind::kMissing && a.device == b.device &&
           a.inode == b.inode;
}

// The path made absolute with its folder's links and "." and ".." resolved (its last
// component as given), for telling whether two names would be one file before either
// exists; on Windows in lower case, as its file systems compare names. The path itself when
// its folder cannot be resolved.
std::string ResolvedPath(const std::string& path);

// An input being read: a regular file, or standard input.
struct Input {
    intptr_t handle = -1;
    bool owned = false;  // closed by CloseInput (standard input is not)
    PathFacts facts;
};

// Opens a regular file for reading, without waiting on a FIFO or a device: 0, or EISDIR for
// a directory, ENODEV for anything else that is not a regular file, or the errno of the open.
int OpenInput(const std::string& path, Input* input);

// Standard input, giving bytes as they are (no text mode).
Input StandardInput();

// Reads up to count bytes: 0 with *got (0 at the end), or an errno value.
int ReadInput(const Input& input, void* buffer, size_t count, size_t* got);

// Reads up to count bytes at offset of a regular file: 0 with *got, or an errno value. Where
// ReadInput goes on afterwards is the system's.
int ReadInputAt(const Input& input, uint64_t offset, void* buffer, size_t count, size_t* got);

void CloseInput(Input* input);

// Reads until the end, or until *bytes holds limit bytes (0: no limit), appending: 0, or an
// errno value (ENOMEM when no memory holds it).
int ReadAll(const Input& input, Bytes* bytes, uint64_t limit = 0);

// Whether standard error is a terminal (progress is drawn there), and whether it is open.
bool StderrIsTerminal();
bool StderrIsOpen();

// An output descriptor: a temporary output (OpenOutputFile) or standard output.
struct Output {
    intptr_t handle = -1;
    bool owned = false;
};

// Opens an existing file for writing: 0 or an errno value.
int OpenOutputFile(const std::string& path, Output* output);

// Standard output, taking bytes as they are; a reader that goes away is a failed write
// (EPIPE), not the end of the process. EBADF when it is closed.
int StandardOutput(Output* output);

// Writes all count bytes: 0 or an errno value (ENOSPC for a write that took nothing).
int WriteOutput(const Output& output, const uint8_t* data, size_t count);

// Closes an owned output: 0 or an errno value.
int CloseOutput(Output* output);

// A sink writing to the output.
ByteSink SinkOf(Output* output);

// The arguments as the program should see them. On Windows the C runtime has already
// replaced each argument with * or ? in it (and not quoted) by the names it matches (itself
// when none matches), as Windows programs do; an argument the system's code page cannot
// represent (its letters would arrive as '?') gives *problem, a line for people, instead.
std::vector<std::string> ProgramArguments(int argc, char** argv, std::string* problem);

#endif  // TOOLS_SYSTEM_H
