// Data files: regular files on the file system, known to callers by small handles.
//
// A handle is a key of one table guarded by a mutex. Values count up from 1 and come round
// again only after INT32_MAX opens (skipping any still open), so a stale handle is unknown
// rather than someone else's file. Every call on an unknown or closed handle fails without
// touching anything. Each open file holds its own mutex, so calls on different files never
// wait for each other, and a DataFileClose racing a read on the same handle closes the
// descriptor only after the read has finished.
#define _FILE_OFFSET_BITS 64  // sizes of 2 GiB and more on 32-bit builds too

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "host/host_services.h"
#include "hostlib/host_internal.h"

namespace {

using hostlib::HostError;

// Header fields arrive one or two bytes per call; the buffer turns them into one read(2)
// per 64 KiB.
constexpr size_t kReadBufferSize = 64 * 1024;
// Requests at least this large, met when the buffer is empty, go straight to the caller's
// buffer: copying whole file blocks through the buffer would cost a second pass.
constexpr size_t kDirectReadSize = 16 * 1024;

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) close(fd_);
    }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

struct OpenFile {
    explicit OpenFile(UniqueFd&& descriptor) : fd(std::move(descriptor)) {
        hostlib::CountUp(hostlib::g_counters.openDataFiles);
    }
    ~OpenFile() { hostlib::CountDown(hostlib::g_counters.openDataFiles); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    std::mutex mutex;  // one call at a time on this file
    UniqueFd fd;
    std::unique_ptr<uint8_t[]> buffer;  // read-ahead, made on the first small read
    size_t begin = 0;                   // unread bytes of buffer are [begin, end)
    size_t end = 0;
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<DataFile, std::shared_ptr<OpenFile>> files;
    DataFile next = 1;
};

// Never destroyed, so a data-file call from another library's static destructor still finds
// a table.
HandleTable& Table() {
    static HandleTable& table = *new HandleTable;
    return table;
}

std::shared_ptr<OpenFile> Find(DataFile handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.files.find(handle);
    return found == table.files.end() ? nullptr : found->second;
}

DataFile Register(UniqueFd&& fd) {
    auto file = std::make_shared<OpenFile>(std::move(fd));
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The table holds at most one entry per open descriptor, so a free value is near.
    while (table.files.count(table.next) != 0) {
        table.next = table.next == INT32_MAX ? 1 : table.next + 1;
    }
    const DataFile handle = table.next;
    table.next = handle == INT32_MAX ? 1 : handle + 1;
    table.files.emplace(handle, std::move(file));
    hostlib::CountUp(hostlib::g_counters.dataFileOpens);
    return handle;
}

// Opens path with flags and keeps it only when it is a regular file. O_NONBLOCK keeps the
// open of a FIFO from waiting for its other end; it is cleared before use.
HostError OpenRegular(FileRef file, int flags, UniqueFd& out) {
    if (file == 0) return HostError::kNoReference;
    const char* path = reinterpret_cast<const char*>(file);
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return HostError::kOpenFailed;
    UniqueFd owned(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return HostError::kNotRegularFile;
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        return HostError::kOpenFailed;
    }
    out = std::move(owned);
    return HostError::kNone;
}

DataFile OpenAndRegister(FileRef file, int flags) {
    try {
        UniqueFd fd;
        if (OpenRegular(file, flags, fd) != HostError::kNone) return DATAFILE_NONE;
        return Register(std::move(fd));
    } catch (...) {  // no memory for the table entry; the descriptor is closed
        return DATAFILE_NONE;
    }
}

// One read(2), retried on EINTR: bytes read, 0 at end of file, -1 on error.
ssize_t ReadOnce(int fd, uint8_t* into, size_t count) {
    ssize_t got;
    do {
        got = read(fd, into, count);
    } while (got < 0 && errno == EINTR);
    return got;
}

size_t ReadBuffered(OpenFile& file, uint8_t* into, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (file.begin < file.end) {
            const size_t n = std::min(file.end - file.begin, count - done);
            std::memcpy(into + done, file.buffer.get() + file.begin, n);
            file.begin += n;
            done += n;
            continue;
        }
        const size_t wanted = count - done;
        if (wanted >= kDirectReadSize) {
            const ssize_t got = ReadOnce(file.fd.Get(), into + done, wanted);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
            continue;
        }
        if (!file.buffer) file.buffer.reset(new (std::nothrow) uint8_t[kReadBufferSize]);
        uint8_t* target = file.buffer ? file.buffer.get() : into + done;
        const ssize_t got = ReadOnce(file.fd.Get(), target, file.buffer ? kReadBufferSize : wanted);
        if (got <= 0) break;
        if (file.buffer) {
            file.begin = 0;
            file.end = static_cast<size_t>(got);
        } else {
            done += static_cast<size_t>(got);
        }
    }
    return done;
}

HostError WriteAll(int fd, const uint8_t* from, size_t count) {
    while (count > 0) {
        const ssize_t put = write(fd, from, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return HostError::kWriteFailed;  // EFBIG, ENOSPC, EIO, ...
        from += put;
        count -= static_cast<size_t>(put);
    }
    return HostError::kNone;
}

}  // namespace

extern "C" {

HOST_API DataFile DataFileReadOpen(FileRef file) {
    return OpenAndRegister(file, O_RDONLY);
}

HOST_API DataFile DataFileCreateOpen(FileRef file) {
    return OpenAndRegister(file, O_WRONLY | O_CREAT | O_TRUNC);
}

HOST_API void DataFileClose(DataFile handle) {
    std::shared_ptr<OpenFile> file;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        const auto found = table.files.find(handle);
        if (found == table.files.end()) return;
        file = std::move(found->second);
        table.files.erase(found);
    }
    // The descriptor closes here, outside the table's lock, or when a call still running on
    // this file lets go of it.
}

HOST_API uint32_t DataFileSize(DataFile handle) {
    const std::shared_ptr<OpenFile> file = Find(handle);
    if (!file) return 0;
    struct stat st {};
    if (fstat(file->fd.Get(), &st) != 0 || st.st_size < 0) return 0;
    // 4 GiB and more cannot be told in 32 bits; the largest value makes a caller refuse the
    // file instead of reading a wrapped size.
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(st.st_size);
}

HOST_API void DataFileDelete(FileRef file) {
    if (file == 0) return;
    const char* path = reinterpret_cast<const char*>(file);
    // Only what DataFileCreateOpen could have made: a regular file, or a link, which is
    // removed itself and not its target. Never a directory or a device node.
    struct stat st {};
    if (lstat(path, &st) != 0) return;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return;
    unlink(path);
}

HOST_API int32_t __hread(DataFile handle, void* buffer, int32_t count) {
    if (count <= 0 || buffer == nullptr) return 0;
    const std::shared_ptr<OpenFile> file = Find(handle);
    if (!file) return 0;
    std::lock_guard<std::mutex> lock(file->mutex);
    return static_cast<int32_t>(
        ReadBuffered(*file, static_cast<uint8_t*>(buffer), static_cast<size_t>(count)));
}

// Writes are not buffered: a failure held back for a flush in DataFileClose, which has no
// result, would make a failed save look saved. Each __hwrite reaches the file before it
// returns, and a failure is reported to the call that made it.
HOST_API int32_t __hwrite(DataFile handle, const void* buffer, int32_t count) {
    if (count <= 0 || buffer == nullptr) return 0;
    const std::shared_ptr<OpenFile> file = Find(handle);
    if (!file) return 0;
    std::lock_guard<std::mutex> lock(file->mutex);
    if (WriteAll(file->fd.Get(), static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)) !=
        HostError::kNone) {
        return 0;
    }
    return count;
}

}  // extern "C"
