// The copy of standard input on Windows: a file in the temporary folder, opened so that the
// system deletes it when its last handle closes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "input_copy.h"

void StandardInputAsBytes() {
    // In text mode the C runtime would turn CR LF into LF and take a Ctrl-Z byte as the end, which
    // would damage binary image data.
    _setmode(_fileno(stdin), _O_BINARY);
}

bool InputCopy::Make(std::string* problem) {
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameA picks a free name and creates an empty file to hold
    // it; CREATE_ALWAYS below then opens over that file.
    if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "pcx", 0, name) == 0) {
        *problem = "cannot make a temporary copy of standard input";
        return false;
    }
    HANDLE file = CreateFileA(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // No handle exists yet to delete the file on closing, so the empty one is removed by name.
        DeleteFileA(name);
        *problem = "cannot make a temporary copy of standard input";
        return false;
    }
    // Stored before the copying starts, so that Remove can close the file when a read or a write
    // fails below.
    handle_ = reinterpret_cast<intptr_t>(file);
    path_ = name;
    StandardInputAsBytes();
    char chunk[1 << 16];
    for (;;) {
        const int got = _read(_fileno(stdin), chunk, sizeof chunk);
        if (got < 0) {
            *problem = "cannot read standard input";
            return false;
        }
        if (got == 0) return true;
        DWORD put = 0;
        if (!WriteFile(file, chunk, static_cast<DWORD>(got), &put, nullptr) ||
            put != static_cast<DWORD>(got)) {
            *problem = "cannot copy standard input (disk full)";
            return false;
        }
    }
}

void InputCopy::Remove() {
    // Closing this handle is what lets the system delete the file, so it stays open as long as the
    // name is in use.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
    path_.clear();
}
