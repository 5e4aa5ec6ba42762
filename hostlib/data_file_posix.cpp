// Data files on POSIX: descriptors from open(2), read(2) and write(2) retried on EINTR.
#define _FILE_OFFSET_BITS 64  // sizes of 2 GiB and more on 32-bit builds too

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "hostlib/data_file_system.h"

namespace hostlib {

namespace {

constexpr int kMaxLinkHops = 40;  // as Linux follows

// Opens path with flags and keeps it only when it is a regular file. O_NONBLOCK keeps the
// open of a FIFO from waiting for its other end; it stays set, since it has no effect on the
// reads and writes of a regular file, and clearing it would cost two calls per open.
HostError OpenRegular(const char* path, int flags, SystemFile& out) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return HostError::kOpenFailed;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return HostError::kNotRegularFile;
    }
    out = fd;
    return HostError::kNone;
}

// The path that path's symbolic links lead to, as open(2) follows them; path itself when it
// is no link. A chain longer than the system follows is left where it stops.
std::string FinalTarget(const char* path) {
    std::string at = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(at.c_str(), to.data(), to.size());
        if (length <= 0 || static_cast<size_t>(length) >= to.size()) break;
        to.resize(static_cast<size_t>(length));
        const size_t slash = at.find_last_of('/');
        at = to[0] == '/' || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
    }
    return at;
}

int Descriptor(SystemFile file) {
    return static_cast<int>(file);
}

}  // namespace

HostError SystemFileOpenRead(const char* path, SystemFile& out) {
    return OpenRegular(path, O_RDONLY, out);
}

HostError SystemFileCreate(const char* path, SystemFile& out) {
    return OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, out);
}

void SystemFileClose(SystemFile file) {
    close(Descriptor(file));
}

int64_t SystemFileRead(SystemFile file, uint8_t* into, size_t count) {
    ssize_t got;
    do {
        got = read(Descriptor(file), into, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

HostError SystemFileWriteAll(SystemFile file, const uint8_t* from, size_t count) {
    while (count > 0) {
        const ssize_t put = write(Descriptor(file), from, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return HostError::kWriteFailed;  // EFBIG, ENOSPC, EIO, ...
        from += put;
        count -= static_cast<size_t>(put);
    }
    return HostError::kNone;
}

bool SystemFileSize(SystemFile file, uint64_t& size) {
    struct stat st {};
    if (fstat(Descriptor(file), &st) != 0 || st.st_size < 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

void SystemFileDelete(const char* path) {
    // The file the create wrote: at the end of the chain of links the open followed. The
    // links stay; only a regular file is removed, never a directory or a device node.
    const std::string target = FinalTarget(path);
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    unlink(target.c_str());
}

}  // namespace hostlib
