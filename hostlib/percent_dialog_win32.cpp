// The percent dialog's output on Windows: dialog argument 2 is still a C runtime descriptor;
// its system handle is duplicated, and the bar drawn when that handle is a console.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>

#include "hostlib/percent_dialog_output.h"

namespace hostlib {

namespace {

HANDLE Handle(intptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

}  // namespace

HostError DialogOutputOpen(DialogArg descriptor, DialogOutput& out) {
    if (descriptor > static_cast<DialogArg>(INT_MAX)) return HostError::kBadArgument;
    const intptr_t system = _get_osfhandle(static_cast<int>(descriptor));
    if (system == -1 || system == -2) return HostError::kNoDescriptor;
    HANDLE own = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, Handle(system), process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return HostError::kNoDescriptor;
    }
    DWORD mode = 0;
    out.file = reinterpret_cast<intptr_t>(own);
    out.drawing = GetConsoleMode(own, &mode) != 0;
    return HostError::kNone;
}

void DialogOutputWrite(const DialogOutput& output, const std::string& text) {
    const char* from = text.data();
    size_t count = text.size();
    while (count > 0) {
        DWORD put = 0;
        const auto asked = static_cast<DWORD>(std::min<size_t>(count, 0x10000));
        if (!WriteFile(Handle(output.file), from, asked, &put, nullptr) || put == 0) return;
        from += put;
        count -= put;
    }
}

void DialogOutputClose(DialogOutput& output) {
    if (output.file != -1) CloseHandle(Handle(output.file));
    output.file = -1;
    output.drawing = false;
}

}  // namespace hostlib
