// The tool's system layer on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "system.h"

namespace {

// Holds files and standard streams as descriptors in Input and Output and moves bytes through
// them, reporting failures as errno values. An opened input is judged by fstat on its own
// descriptor, which the read calls then use until CloseInput. An output goes from OpenOutputFile
// or StandardOutput to WriteOutput, directly or through the ByteSink that SinkOf builds, and ends
// at CloseOutput. The owned flag decides whether closing touches the descriptor, so the standard
// streams stay open. Memory stands apart: AllocateBytes and ReleaseBytes choose between heap and
// mapping by the size alone, so both must be given the same one.
PathFacts FactsOf(const struct stat& st) {
    PathFacts facts;
    facts.kind = S_ISDIR(st.st_mode)   ? PathKind::kDirectory
                 : S_ISREG(st.st_mode) ? PathKind::kRegular
                                       : PathKind::kOther;
    facts.device = static_cast<uint64_t>(st.st_dev);
    facts.inode = static_cast<uint64_t>(st.st_ino);
    // Anything else keeps -1, so ReadAll reserves nothing up front for a pipe and grows chunk by
    // chunk.
    if (facts.kind == PathKind::kRegular) facts.size = static_cast<int64_t>(st.st_size);
    return facts;
}

int Fd(const Input& input) {
    return static_cast<int>(input.handle);
}

// The context is the Output pointer that SinkOf stored, not a copy of it.
int WriteFd(void* context, const uint8_t* data, size_t count) {
    return WriteOutput(*static_cast<const Output*>(context), data, count);
}

// Pieces written with writev, a thousand at a time, again after a partial write.
int GatherFd(void* context, const ByteRange* pieces, size_t count) {
    const auto fd = static_cast<int>(static_cast<const Output*>(context)->handle);
    // A copy of the list, because a partial write changes the entry it stopped in.
    std::vector<iovec> vectors;
    try {
        vectors.resize(count);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    for (size_t i = 0; i < count; ++i)
        vectors[i] = {const_cast<uint8_t*>(pieces[i].data), pieces[i].count};
    size_t at = 0;
    while (at < count) {
        const int batch = static_cast<int>(count - at < 1024 ? count - at : 1024);
        const ssize_t put = writev(fd, vectors.data() + at, batch);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put == 0 ? ENOSPC : errno;
        // Past the pieces written whole, into the one written in part.
        auto left = static_cast<size_t>(put);
        while (at < count && left >= vectors[at].iov_len) left -= vectors[at++].iov_len;
        // With pieces of 10, 20 and 30 bytes and 15 written, the first is passed, left is 5, and
        // the second becomes its last 15 bytes for the next writev.
        if (left > 0) {
            vectors[at].iov_base = static_cast<uint8_t*>(vectors[at].iov_base) + left;
            vectors[at].iov_len -= left;
        }
    }
    return 0;
}

}  // namespace

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMapped = size_t{1} << 20;  // blocks from this size on are mapped

// Rounds up to a multiple of 2 MiB, which works by masking because the page size is a power of
// two: 3 MiB gives 4 MiB, and 4 MiB stays 4 MiB.
size_t MappedBytes(size_t size) {
    return (size + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

// A block of a mebibyte or more is mapped on its own, in whole huge pages that start on a huge
// page's boundary: the part of the mapping before the boundary and after the last page is
// given back at once, so that what is left is the block itself.
void* AllocateBytes(size_t size) {
    // malloc(0) may return null, which the allocator would take for lack of memory.
    if (size < kMapped) return std::malloc(size == 0 ? 1 : size);
    // Keeps both the rounding up and the extra huge page added below from wrapping around.
    if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
    const size_t span = MappedBytes(size);
    void* base =
        mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(base);
    // For 3 MiB asked, span is 4 MiB and 6 MiB are mapped. If base lies 1 MiB past a boundary,
    // aligned is 1 MiB further on, and 1 MiB is unmapped at each end.
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (aligned > start) munmap(base, aligned - start);
    const uintptr_t end = start + span + kHugePage;
    if (end > aligned + span) munmap(reinterpret_cast<void*>(aligned + span), end - aligned - span);
    // Advice only: a system that declines it leaves the block as it was.
    madvise(reinterpret_cast<void*>(aligned), span, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

// The size must be the one given to AllocateBytes: it picks free or munmap, and gives the length
// of the mapping again.
void ReleaseBytes(void* block, size_t size) {
    if (block == nullptr) return;
    if (size < kMapped) {
        std::free(block);
        return;
    }
    munmap(block, MappedBytes(size));
}

bool IsDiskFull(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

PathFacts InspectPath(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link whose target is gone counts as missing, with ENOENT.
    if (stat(path.c_str(), &st) != 0) {
        PathFacts facts;
        facts.err = errno;
        return facts;
    }
    return FactsOf(st);
}

// Only the folder goes through realpath, so the file itself need not exist. For "out/a" the folder
// is "out" and the base "a"; for "a" the folder is "."; for "/a" it is "/", which gets no second
// slash when joined.
std::string ResolvedPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char* resolved = realpath(dir.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string full = resolved;
    std::free(resolved);
    return (full == "/" ? full : full + "/") + base;
}

int OpenInput(const std::string& path, Input* input) {
    *input = Input{};
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        close(fd);
        return err;
    }
    const PathFacts facts = FactsOf(st);
    if (facts.kind != PathKind::kRegular) {
        close(fd);
        return facts.kind == PathKind::kDirectory ? EISDIR : ENODEV;
    }
    input->handle = fd;
    input->owned = true;
    input->facts = facts;
    return 0;
}

Input StandardInput() {
    Input input;
    input.handle = STDIN_FILENO;
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0) input.facts = FactsOf(st);
    return input;
}

// May give fewer bytes than asked before the end, so a caller wanting everything loops until *got
// is 0, as ReadAll does. On an error *got is left untouched.
int ReadInput(const Input& input, void* buffer, size_t count, size_t* got) {
    for (;;) {
        const ssize_t n = read(Fd(input), buffer, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        *got = static_cast<size_t>(n);
        return 0;
    }
}

// pread leaves the descriptor's position alone, so a later ReadInput goes on from where it was.
int ReadInputAt(const Input& input, uint64_t offset, void* buffer, size_t count, size_t* got) {
    for (;;) {
        const ssize_t n = pread(Fd(input), buffer, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        *got = static_cast<size_t>(n);
        return 0;
    }
}

void CloseInput(Input* input) {
    if (input->owned && input->handle >= 0) close(Fd(*input));
    *input = Input{};
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool StderrIsOpen() {
    return fcntl(STDERR_FILENO, F_GETFD) != -1;
}

// Neither creates nor truncates: a missing file is an error, and old bytes beyond those written
// remain.
int OpenOutputFile(const std::string& path, Output* output) {
    *output = Output{};
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    output->handle = fd;
    output->owned = true;
    return 0;
}

int StandardOutput(Output* output) {
    *output = Output{};
    // This holds for the whole process, and stays in force even when EBADF is returned below.
    signal(SIGPIPE, SIG_IGN);
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) return EBADF;
    output->handle = STDOUT_FILENO;
    return 0;
}

int WriteOutput(const Output& output, const uint8_t* data, size_t count) {
    while (count > 0) {
        const size_t chunk = count < (size_t{1} << 30) ? count : size_t{1} << 30;
        const ssize_t put = write(static_cast<int>(output.handle), data, chunk);
        if (put < 0 && errno == EINTR) continue;
        // Taking zero bytes as a failure also keeps the loop from spinning without progress.
        // Earlier chunks may already be written when an error is returned.
        if (put <= 0) return put == 0 ? ENOSPC : errno;
        data += put;
        count -= static_cast<size_t>(put);
    }
    return 0;
}

// The result matters even after good writes, as some file systems report a delayed write error at
// close. The output is reset either way, so a second call does nothing.
int CloseOutput(Output* output) {
    int err = 0;
    if (output->owned && output->handle >= 0 && close(static_cast<int>(output->handle)) != 0) {
        err = errno;
    }
    *output = Output{};
    return err;
}

// The sink keeps the pointer, so the Output must outlive it and stay open while it is used.
ByteSink SinkOf(Output* output) {
    return ByteSink{WriteFd, output, GatherFd};
}

std::vector<std::string> ProgramArguments(int argc, char** argv, std::string*) {
    return std::vector<std::string>(argv, argv + argc);
}
