// The tool's system layer on Windows: files through CreateFileA and ReadFile, standard
// streams through their handles.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>

#include "system.h"
#include "system_win32.h"

namespace {

// Does the system layer's work with Windows handles, kept as integers in Input and Output, and
// turns system error codes into errno values through ErrnoOfSystemError. Paths being inspected or
// read pass a length check, then OpenExisting, and FactsOf judges the opened handle. Reads and
// writes are cut into requests that fit a DWORD, with the ends of pipes and files told apart from
// failures. The owned flag keeps the close calls away from the standard handles. Arguments are
// checked separately, against the wide command line.
HANDLE HandleOf(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// A path the ANSI calls cannot take whole: longer than MAX_PATH without the \\?\ prefix.
bool TooLong(const std::string& path) {
    // rfind from position 0 can match only at the start, so this asks whether the path begins with
    // the prefix.
    return path.size() >= MAX_PATH && path.rfind("\\\\?\\", 0) != 0;
}

// The errno value of a failed open of path: a name with a wildcard in it names no file (the
// system calls it an invalid name).
int OpenErrno(const std::string& path, DWORD error) {
    // Must come before the general table, which gives EINVAL for an invalid name.
    if (error == ERROR_INVALID_NAME && path.find_first_of("*?") != std::string::npos) return ENOENT;
    return ErrnoOfSystemError(error);
}

PathFacts FactsOf(HANDLE file) {
    PathFacts facts;
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD type = GetFileType(file);
    // Pipes and consoles are not disk files and have no such information, so they are kOther, as
    // is a disk handle whose query fails.
    if (type != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == 0) {
        facts.kind = PathKind::kOther;
        return facts;
    }
    facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory
                                                                         : PathKind::kRegular;
    facts.device = info.dwVolumeSerialNumber;
    // The two halves make one 64-bit number: high 1 and low 2 give 0x100000002. SameFile compares
    // it together with the volume's serial number.
    facts.inode = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    if (facts.kind == PathKind::kRegular) {
        facts.size = static_cast<int64_t>(uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
    }
    return facts;
}

// Without FILE_FLAG_BACKUP_SEMANTICS CreateFileA refuses to open a folder, and InspectPath could
// not recognise one. Sharing everything lets other programs write, rename or delete the file
// meanwhile.
HANDLE OpenExisting(const std::string& path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

int WriteHandle(void* context, const uint8_t* data, size_t count) {
    return WriteOutput(*static_cast<const Output*>(context), data, count);
}

}  // namespace

// Several codes share one errno value, and a code not listed becomes EIO. ERROR_HANDLE_EOF is not
// listed, so the read calls deal with it before coming here.
int ErrnoOfSystemError(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_INVALID_NAME:
            return EINVAL;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        default:
            return EIO;
    }
}

void* AllocateBytes(size_t size) {
    // malloc(0) may return null, which would look like a lack of memory.
    return std::malloc(size == 0 ? 1 : size);
}

void ReleaseBytes(void* block, size_t) {
    std::free(block);
}

bool IsDiskFull(int err) {
    return err == ENOSPC || err == EFBIG;
}

PathFacts InspectPath(const std::string& path) {
    PathFacts facts;
    if (TooLong(path)) {
        facts.err = ENAMETOOLONG;
        return facts;
    }
    // Access 0 asks for the file's attributes without the right to read its bytes.
    HANDLE file = OpenExisting(path, 0);
    if (file == INVALID_HANDLE_VALUE) {
        facts.err = OpenErrno(path, GetLastError());
        return facts;
    }
    facts = FactsOf(file);
    CloseHandle(file);
    return facts;
}

std::string ResolvedPath(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // A result of 0 is a failure. When the buffer is too small the result is the size needed, so
    // full holds no usable path.
    if (length == 0 || length >= sizeof full) return path;
    std::string text(full, length);
    for (char& c : text) {
        // In ASCII a small letter is 32 above its capital: 'A' is 65 and 'a' is 97. "C:/Out/A"
        // thus ends as "c:\out\a".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c == '/') c = '\\';
    }
    return text;
}

int OpenInput(const std::string& path, Input* input) {
    *input = Input{};
    if (TooLong(path)) return ENAMETOOLONG;
    HANDLE file = OpenExisting(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        // Taken before InspectPath, whose own system calls may replace the last error.
        const DWORD error = GetLastError();
        // A folder cannot be opened for reading its bytes.
        if (error == ERROR_ACCESS_DENIED && InspectPath(path).kind == PathKind::kDirectory) {
            return EISDIR;
        }
        return OpenErrno(path, error);
    }
    const PathFacts facts = FactsOf(file);
    // A folder that did open for reading is turned away here, with the same EISDIR as above. The
    // handle must be closed, as the input does not own it yet.
    if (facts.kind != PathKind::kRegular) {
        CloseHandle(file);
        return facts.kind == PathKind::kDirectory ? EISDIR : ENODEV;
    }
    input->handle = reinterpret_cast<intptr_t>(file);
    input->owned = true;
    input->facts = facts;
    return 0;
}

Input StandardInput() {
    Input input;
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    input.handle = reinterpret_cast<intptr_t>(handle);
    // Without a usable handle the facts stay kMissing, and ReadInput answers EBADF.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) input.facts = FactsOf(handle);
    return input;
}

int ReadInput(const Input& input, void* buffer, size_t count, size_t* got) {
    *got = 0;
    HANDLE handle = HandleOf(input.handle);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return EBADF;
    // ReadFile takes a 32-bit count. Without the limit of 1 GiB, a request of exactly 4 GiB would
    // be cast to 0 and its empty result taken for the end.
    const DWORD asked = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD read = 0;
    if (ReadFile(handle, buffer, asked, &read, nullptr) == 0) {
        const DWORD error = GetLastError();
        // A pipe whose writer has closed it reports a broken pipe; that is the normal end of the
        // input, given as 0 with *got still 0.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;  // the end
        return ErrnoOfSystemError(error);
    }
    *got = read;
    return 0;
}

int ReadInputAt(const Input& input, uint64_t offset, void* buffer, size_t count, size_t* got) {
    *got = 0;
    // The structure carries the offset in halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    // On a handle opened without overlapped mode, as here, the call still waits for the bytes.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD asked = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD read = 0;
    if (ReadFile(HandleOf(input.handle), buffer, asked, &read, &at) == 0) {
        const DWORD error = GetLastError();
        return error == ERROR_HANDLE_EOF ? 0 : ErrnoOfSystemError(error);
    }
    *got = read;
    return 0;
}

void CloseInput(Input* input) {
    // -1 is both the default of Input and INVALID_HANDLE_VALUE, so one test covers an input that
    // was not opened.
    if (input->owned && input->handle != -1) CloseHandle(HandleOf(input->handle));
    *input = Input{};
}

bool StderrIsTerminal() {
    DWORD mode = 0;
    // The call succeeds only for a console, so a redirected standard error gives false; the mode
    // itself is not used.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StderrIsOpen() {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

int OpenOutputFile(const std::string& path, Output* output) {
    *output = Output{};
    // Other programs may read the file while it is open here, but not write, rename or delete it,
    // so CloseOutput must come before a rename. Existing content is not cut off.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ErrnoOfSystemError(GetLastError());
    output->handle = reinterpret_cast<intptr_t>(file);
    output->owned = true;
    return 0;
}

int StandardOutput(Output* output) {
    *output = Output{};
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return EBADF;
    output->handle = reinterpret_cast<intptr_t>(handle);
    return 0;
}

// A write may take less than asked; the loop goes on from the first byte not taken. An error can
// leave earlier chunks written.
int WriteOutput(const Output& output, const uint8_t* data, size_t count) {
    while (count > 0) {
        const DWORD asked = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
        DWORD put = 0;
        if (WriteFile(HandleOf(output.handle), data, asked, &put, nullptr) == 0) {
            return ErrnoOfSystemError(GetLastError());
        }
        if (put == 0) return ENOSPC;
        data += put;
        count -= put;
    }
    return 0;
}

// The output is reset even when closing fails, so the handle is not closed twice.
int CloseOutput(Output* output) {
    int err = 0;
    if (output->owned && output->handle != -1 && CloseHandle(HandleOf(output->handle)) == 0) {
        err = ErrnoOfSystemError(GetLastError());
    }
    *output = Output{};
    return err;
}

// The sink refers to the caller's Output, which must outlive it. No gather function is given,
// unlike on POSIX.
ByteSink SinkOf(Output* output) {
    return ByteSink{WriteHandle, output};
}

// The C runtime expands wildcards in the arguments before main (mingw-w64's switch).
extern "C" {
int _dowildcard = -1;
}

std::vector<std::string> ProgramArguments(int argc, char** argv, std::string* problem) {
    std::vector<std::string> args(argv, argv + argc);
    // The arguments as given, in UTF-16: one the code page cannot hold is named in UTF-8.
    int wideCount = 0;
    // Parsed afresh from the command line, so wildcards are unexpanded here and the indexes need
    // not match those of args.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (wide == nullptr) return args;
    for (int i = 1; i < wideCount; ++i) {
        BOOL lost = FALSE;
        // Converts with no buffer, just to learn whether a letter is lost. WC_NO_BEST_FIT_CHARS
        // stops a look-alike letter from being put in silently, which would leave lost unset.
        const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide[i], -1, nullptr,
                                               0, nullptr, &lost);
        if (length == 0 || lost == FALSE) continue;
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // The count includes the closing zero: "é.png" takes 7 bytes in UTF-8, so the name holds
        // 6.
        std::string name(bytes > 0 ? static_cast<size_t>(bytes - 1) : 0, '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, name.data(), bytes, nullptr, nullptr);
        *problem = name + ": the name cannot be represented in this system's code page";
        // The first such argument is enough for the message; args is still returned, so the caller
        // has to look at *problem.
        break;
    }
    LocalFree(wide);
    return args;
}
