// The system calls under the host library's data files: open, read, write, size and delete
// of one regular file. hostlib/data_file.cpp keeps the handles, the read buffer and the
// counters; data_file_posix.cpp and data_file_win32.cpp give these calls for each system.
// Not installed; only hostlib/ includes it.
#ifndef HOSTLIB_DATA_FILE_SYSTEM_H
#define HOSTLIB_DATA_FILE_SYSTEM_H

#include <cstddef>
#include <cstdint>

#include "hostlib/host_internal.h"

namespace hostlib {

// A file open on the system: a descriptor, or a system handle, held as an integer.
using SystemFile = intptr_t;
constexpr SystemFile kNoSystemFile = -1;

// Open path when it names a regular file: for reading, or created (or truncated) for writing.
// On success out holds the open file, which the caller closes with SystemFileClose.
HostError SystemFileOpenRead(const char* path, SystemFile& out);
HostError SystemFileCreate(const char* path, SystemFile& out);
void SystemFileClose(SystemFile file);

// One read: bytes read, 0 at end of file, -1 on error.
int64_t SystemFileRead(SystemFile file, uint8_t* into, size_t count);
// Writes every byte, or fails.
HostError SystemFileWriteAll(SystemFile file, const uint8_t* from, size_t count);
// The file's size; false when the system cannot tell it.
bool SystemFileSize(SystemFile file, uint64_t& size);
// Removes the regular file that SystemFileCreate(path) opens, at the end of any symbolic
// links (which stay); nothing else.
void SystemFileDelete(const char* path);

}  // namespace hostlib

#endif  // HOSTLIB_DATA_FILE_SYSTEM_H
