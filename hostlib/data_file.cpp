// Data files: regular files on the file system, known to callers by small handles.
//
// A handle is a key of one table guarded by a mutex. Values count up from 1 and come round
// again only after INT32_MAX opens (skipping any still open), so a stale handle is unknown
// rather than someone else's file. Every call on an unknown or closed handle fails without
// touching anything. Each open file holds its own mutex, so calls on different files never
// wait for each other, and a DataFileClose racing a read on the same handle closes the
// file only after the read has finished. The system calls themselves are in
// data_file_posix.cpp and data_file_win32.cpp; every one goes through this file, where the
// debug interface of the test build can make the nth call of a kind fail
// (HostDebugFailFileCall).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "host/host_services.h"
#include "hostlib/data_file_system.h"
#include "hostlib/host_internal.h"

namespace {

using hostlib::HostError;

// Header fields arrive one or two bytes per call; the buffer turns them into one system read
// per 64 KiB.
constexpr size_t kReadBufferSize = 64 * 1024;
// Requests at least this large, met when the buffer is empty, go straight to the caller's
// buffer: copying whole file blocks through the buffer would cost a second pass.
constexpr size_t kDirectReadSize = 16 * 1024;

// Whether this call of the kind is the one armed to fail; counts the armed switch down.
bool FailedByDebug(HostFileCall call) {
    std::atomic<int64_t>& pending = hostlib::g_pendingFailures[call];
    int64_t n = pending.load(std::memory_order_relaxed);
    while (n > 0) {
        if (pending.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
    }
    return false;
}

// The system calls, each of which the debug interface can fail as the system would.
HostError OpenRead(const char* path, hostlib::SystemFile& out) {
    if (FailedByDebug(HOST_FILE_OPEN)) return HostError::kOpenFailed;
    return hostlib::SystemFileOpenRead(path, out);
}

HostError Create(const char* path, hostlib::SystemFile& out) {
    if (FailedByDebug(HOST_FILE_OPEN)) return HostError::kOpenFailed;
    return hostlib::SystemFileCreate(path, out);
}

int64_t Read(hostlib::SystemFile file, uint8_t* into, size_t count) {
    if (FailedByDebug(HOST_FILE_READ)) return -1;
    return hostlib::SystemFileRead(file, into, count);
}

HostError WriteAll(hostlib::SystemFile file, const uint8_t* from, size_t count) {
    if (FailedByDebug(HOST_FILE_WRITE)) return HostError::kWriteFailed;
    return hostlib::SystemFileWriteAll(file, from, count);
}

bool Size(hostlib::SystemFile file, uint64_t& size) {
    if (FailedByDebug(HOST_FILE_SIZE)) return false;
    return hostlib::SystemFileSize(file, size);
}

// Owns one open system file and closes it.
class UniqueFile {
  public:
    explicit UniqueFile(hostlib::SystemFile file = hostlib::kNoSystemFile) : file_(file) {}
    ~UniqueFile() {
        if (file_ != hostlib::kNoSystemFile) hostlib::SystemFileClose(file_);
    }
    UniqueFile(UniqueFile&& other) noexcept : file_(other.file_) {
        other.file_ = hostlib::kNoSystemFile;
    }
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        std::swap(file_, other.file_);
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    hostlib::SystemFile Get() const { return file_; }

  private:
    hostlib::SystemFile file_;
};

struct OpenDataFile {
    explicit OpenDataFile(UniqueFile&& opened) : system(std::move(opened)) {
        hostlib::CountUp(hostlib::g_counters.openDataFiles);
    }
    ~OpenDataFile() { hostlib::CountDown(hostlib::g_counters.openDataFiles); }
    OpenDataFile(const OpenDataFile&) = delete;
    OpenDataFile& operator=(const OpenDataFile&) = delete;

    std::mutex mutex;  // one call at a time on this file
    UniqueFile system;
    std::unique_ptr<uint8_t[]> buffer;  // read-ahead, made on the first small read
    size_t begin = 0;                   // unread bytes of buffer are [begin, end)
    size_t end = 0;
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<DataFile, std::shared_ptr<OpenDataFile>> files;
    DataFile next = 1;
};

// Never destroyed, so a data-file call from another library's static destructor still finds
// a table.
HandleTable& Table() {
    static HandleTable& table = *new HandleTable;
    return table;
}

std::shared_ptr<OpenDataFile> Find(DataFile handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.files.find(handle);
    return found == table.files.end() ? nullptr : found->second;
}

DataFile Register(UniqueFile&& opened) {
    auto file = std::make_shared<OpenDataFile>(std::move(opened));
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The table holds at most one entry per open file, so a free value is near.
    while (table.files.count(table.next) != 0) {
        table.next = table.next == INT32_MAX ? 1 : table.next + 1;
    }
    const DataFile handle = table.next;
    table.next = handle == INT32_MAX ? 1 : handle + 1;
    table.files.emplace(handle, std::move(file));
    hostlib::CountUp(hostlib::g_counters.dataFileOpens);
    return handle;
}

using OpenCall = HostError (*)(const char* path, hostlib::SystemFile& out);

DataFile OpenAndRegister(FileRef file, OpenCall open) {
    if (file == 0) return DATAFILE_NONE;
    try {
        hostlib::SystemFile opened = hostlib::kNoSystemFile;
        if (open(reinterpret_cast<const char*>(file), opened) != HostError::kNone) {
            return DATAFILE_NONE;
        }
        UniqueFile owned(opened);
        return Register(std::move(owned));
    } catch (...) {  // no memory for the table entry; the file is closed
        return DATAFILE_NONE;
    }
}

size_t ReadBuffered(OpenDataFile& file, uint8_t* into, size_t count) {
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
            const int64_t got = Read(file.system.Get(), into + done, wanted);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
            continue;
        }
        if (!file.buffer) file.buffer.reset(new (std::nothrow) uint8_t[kReadBufferSize]);
        uint8_t* target = file.buffer ? file.buffer.get() : into + done;
        const int64_t got = Read(file.system.Get(), target, file.buffer ? kReadBufferSize : wanted);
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

}  // namespace

extern "C" {

HOST_API DataFile DataFileReadOpen(FileRef file) {
    return OpenAndRegister(file, OpenRead);
}

HOST_API DataFile DataFileCreateOpen(FileRef file) {
    return OpenAndRegister(file, Create);
}

HOST_API void DataFileClose(DataFile handle) {
    std::shared_ptr<OpenDataFile> file;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        const auto found = table.files.find(handle);
        if (found == table.files.end()) return;
        file = std::move(found->second);
        table.files.erase(found);
    }
    // The file closes here, outside the table's lock, or when a call still running on
    // this file lets go of it.
}

HOST_API uint32_t DataFileSize(DataFile handle) {
    const std::shared_ptr<OpenDataFile> file = Find(handle);
    if (!file) return 0;
    uint64_t size = 0;
    if (!Size(file->system.Get(), size)) return 0;
    // 4 GiB and more cannot be told in 32 bits; the largest value makes a caller refuse the
    // file instead of reading a wrapped size.
    if (size > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(size);
}

HOST_API void DataFileDelete(FileRef file) {
    if (file == 0) return;
    hostlib::SystemFileDelete(reinterpret_cast<const char*>(file));
}

HOST_API int32_t __hread(DataFile handle, void* buffer, int32_t count) {
    if (count <= 0 || buffer == nullptr) return 0;
    const std::shared_ptr<OpenDataFile> file = Find(handle);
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
    const std::shared_ptr<OpenDataFile> file = Find(handle);
    if (!file) return 0;
    std::lock_guard<std::mutex> lock(file->mutex);
    if (WriteAll(file->system.Get(), static_cast<const uint8_t*>(buffer),
                 static_cast<size_t>(count)) != HostError::kNone) {
        return 0;
    }
    return count;
}

}  // extern "C"
