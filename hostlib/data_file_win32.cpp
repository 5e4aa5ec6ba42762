// Data files on Windows: kernel32 file handles from CreateFileA, the path taken in the ANSI
// code page as a 32-bit Windows caller passes it.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "hostlib/data_file_system.h"

namespace hostlib {

namespace {

HANDLE Handle(SystemFile file) {
    return reinterpret_cast<HANDLE>(file);
}

// Keeps the handle only when it is a file on a disk: a console, a pipe, a device ("NUL",
// "COM1") or a directory is refused.
HostError KeepRegular(HANDLE handle, SystemFile& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return HostError::kNotRegularFile;
    }
    out = reinterpret_cast<SystemFile>(handle);
    return HostError::kNone;
}

HostError OpenWith(const char* path, DWORD access, DWORD share, DWORD disposition,
                   SystemFile& out) {
    HANDLE handle =
        CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return HostError::kOpenFailed;
    return KeepRegular(handle, out);
}

// Largest count one ReadFile or WriteFile is asked for.
constexpr size_t kLargestTransfer = 0x40000000;

}  // namespace

HostError SystemFileOpenRead(const char* path, SystemFile& out) {
    return OpenWith(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    OPEN_EXISTING, out);
}

HostError SystemFileCreate(const char* path, SystemFile& out) {
    return OpenWith(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS, out);
}

void SystemFileClose(SystemFile file) {
    CloseHandle(Handle(file));
}

int64_t SystemFileRead(SystemFile file, uint8_t* into, size_t count) {
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min(count, kLargestTransfer));
    if (!ReadFile(Handle(file), into, asked, &got, nullptr)) return -1;
    return got;
}

HostError SystemFileWriteAll(SystemFile file, const uint8_t* from, size_t count) {
    while (count > 0) {
        DWORD put = 0;
        const auto asked = static_cast<DWORD>(std::min(count, kLargestTransfer));
        // A full disk fails the call, or writes nothing.
        if (!WriteFile(Handle(file), from, asked, &put, nullptr) || put == 0) {
            return HostError::kWriteFailed;
        }
        from += put;
        count -= put;
    }
    return HostError::kNone;
}

bool SystemFileSize(SystemFile file, uint64_t& size) {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(Handle(file), &length) || length.QuadPart < 0) return false;
    size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

void SystemFileDelete(const char* path) {
    // The file the create wrote: opening the path follows its links to that file, and the
    // delete is set on the open file itself, so the links stay. Only a disk file is removed,
    // never a directory or a device.
    HANDLE handle = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(handle);
}

}  // namespace hostlib
