// Data files: regular files on the file system, known to callers by small handles.
//
// A handle is a key of one table guarded by a mutex. Values count up from 1 and come round
// again only after INT32_MAX opens (skipping any still open), so a stale handle is unknown
// rather than someone else's file. Every call on an unknown or closed handle fails without
// touching anything. Each open file is a record with its own mutex, so calls on different
// files never wait for each other, and a DataFileClose racing a read on the same handle
// closes the file only after the read has finished. Records are never freed: a closed file's
// record waits for the next open, so a record found once stays valid to lock, and a call
// checks under the record's mutex that its handle still names it. Each thread remembers the
// last handle it found and its record, so the calls of a load (one small read per header
// field) take only the record's mutex. The system calls themselves are in
// data_file_posix.cpp and data_file_win32.cpp; every one goes through this file, where the
// debug interface of the test build can make the nth call of a kind fail
// (HostDebugFailFileCall).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/host_services.h"
#include "hostlib/data_file_system.h"
#include "hostlib/host_internal.h"

namespace {

using hostlib::HostError;

// Header fields arrive one or two bytes per call; the buffer turns them into one system read
// per 64 KiB. Its first fill asks for 4 KiB (or what the call wants, when more) and each next
// one for twice as much: a caller that reads only a header then costs no copy of the whole
// file.
constexpr size_t kReadBufferSize = 64 * 1024;
constexpr size_t kFirstFill = 4 * 1024;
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

// One open file, or a closed file's record waiting for the next open. Every field is read and
// written under its mutex.
struct OpenDataFile {
    std::mutex mutex;                 // one call at a time on this file
    DataFile handle = DATAFILE_NONE;  // the handle naming this record; none while closed
    UniqueFile system;
    std::unique_ptr<uint8_t[]> buffer;  // read-ahead, made on the first small read
    size_t begin = 0;                   // unread bytes of buffer are [begin, end)
    size_t end = 0;
    size_t fill = kFirstFill;  // bytes the next fill of the buffer asks for
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<DataFile, OpenDataFile*> files;  // the open ones
    std::deque<OpenDataFile> records;                   // every record made, never freed
    // Records of closed files. Its capacity stays at least records.size(), so a close never
    // has to allocate to give a record back.
    std::vector<OpenDataFile*> spare;
    DataFile next = 1;
};

// Never destroyed, so a data-file call from another library's static destructor still finds
// a table.
HandleTable& Table() {
    static HandleTable& table = *new HandleTable;
    return table;
}

// The handle this thread found last, and its record (which may have been closed since).
struct LastFound {
    DataFile handle = DATAFILE_NONE;
    OpenDataFile* file = nullptr;
};
thread_local LastFound t_lastFound;

OpenDataFile* FindInTable(DataFile handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.files.find(handle);
    return found == table.files.end() ? nullptr : found->second;
}

// The open file that handle names, locked for one call; no file when the handle names none.
struct LockedFile {
    OpenDataFile* file = nullptr;
    std::unique_lock<std::mutex> lock;
};

// The record locked, when handle still names it (it may have been closed since it was found).
LockedFile LockIfNamed(OpenDataFile* file, DataFile handle) {
    LockedFile locked;
    if (file == nullptr) return locked;
    std::unique_lock<std::mutex> lock(file->mutex);
    if (file->handle != handle) return locked;
    locked.file = file;
    locked.lock = std::move(lock);
    return locked;
}

// The record this thread found last for the handle, else the table's.
LockedFile Lock(DataFile handle) {
    if (t_lastFound.handle == handle) {
        LockedFile locked = LockIfNamed(t_lastFound.file, handle);
        if (locked.file != nullptr) return locked;
    }
    LockedFile locked = LockIfNamed(FindInTable(handle), handle);
    if (locked.file != nullptr) t_lastFound = LastFound{handle, locked.file};
    return locked;
}

DataFile Register(UniqueFile&& opened) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The table holds at most one entry per open file, so a free value is near.
    while (table.files.count(table.next) != 0) {
        table.next = table.next == INT32_MAX ? 1 : table.next + 1;
    }
    const DataFile handle = table.next;
    if (table.spare.empty()) {
        table.spare.reserve(table.records.size() + 1);
        table.records.emplace_back();
        table.spare.push_back(&table.records.back());
    }
    OpenDataFile* file = table.spare.back();
    table.files.emplace(handle, file);
    table.spare.pop_back();
    {
        // A call that found this record before its last close may still look at it.
        std::lock_guard<std::mutex> fileLock(file->mutex);
        file->handle = handle;
        file->system = std::move(opened);
        file->begin = 0;
        file->end = 0;
        file->fill = kFirstFill;
    }
    table.next = handle == INT32_MAX ? 1 : handle + 1;
    hostlib::CountUp(hostlib::g_counters.openDataFiles);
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
        // A fill asks for at least what this call still wants: a small file read whole
        // takes one system read.
        const size_t asked =
            file.buffer ? std::min(std::max(file.fill, wanted), kReadBufferSize) : wanted;
        const int64_t got = Read(file.system.Get(), target, asked);
        if (got <= 0) break;
        if (file.buffer) {
            file.begin = 0;
            file.end = static_cast<size_t>(got);
            file.fill = std::min(file.fill * 2, kReadBufferSize);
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
    HandleTable& table = Table();
    OpenDataFile* file = nullptr;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        const auto found = table.files.find(handle);
        if (found == table.files.end()) return;
        file = found->second;
        table.files.erase(found);
    }
    {
        // Waits for a call still running on this file; later calls find the handle unknown.
        std::lock_guard<std::mutex> lock(file->mutex);
        file->handle = DATAFILE_NONE;
        file->system = UniqueFile();
        file->buffer.reset();
        hostlib::CountDown(hostlib::g_counters.openDataFiles);
    }
    std::lock_guard<std::mutex> lock(table.mutex);
    table.spare.push_back(file);  // within its capacity
}

HOST_API uint32_t DataFileSize(DataFile handle) {
    const LockedFile locked = Lock(handle);
    if (locked.file == nullptr) return 0;
    uint64_t size = 0;
    if (!Size(locked.file->system.Get(), size)) return 0;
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
    const LockedFile locked = Lock(handle);
    if (locked.file == nullptr) return 0;
    return static_cast<int32_t>(
        ReadBuffered(*locked.file, static_cast<uint8_t*>(buffer), static_cast<size_t>(count)));
}

// Writes are not buffered: a failure held back for a flush in DataFileClose, which has no
// result, would make a failed save look saved. Each __hwrite reaches the file before it
// returns, and a failure is reported to the call that made it.
HOST_API int32_t __hwrite(DataFile handle, const void* buffer, int32_t count) {
    if (count <= 0 || buffer == nullptr) return 0;
    const LockedFile locked = Lock(handle);
    if (locked.file == nullptr) return 0;
    if (WriteAll(locked.file->system.Get(), static_cast<const uint8_t*>(buffer),
                 static_cast<size_t>(count)) != HostError::kNone) {
        return 0;
    }
    return count;
}

}  // extern "C"
