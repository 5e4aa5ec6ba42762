// The percent dialog's output on POSIX: a duplicated descriptor, drawn on when it is a
// terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "hostlib/percent_dialog_output.h"

namespace hostlib {

HostError DialogOutputOpen(DialogArg descriptor, DialogOutput& out) {
    // The range check comes before the cast, because a larger value would be cut down to an int
    // that may name some other open descriptor.
    if (descriptor > static_cast<DialogArg>(INT_MAX)) return HostError::kBadArgument;
    const int fd = static_cast<int>(descriptor);
    if (fcntl(fd, F_GETFD) == -1) return HostError::kNoDescriptor;
    // The lowest free number is taken and closed on exec. A failure here, such as a full
    // descriptor table, is also reported as kNoDescriptor.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return HostError::kNoDescriptor;
    out.file = own;
    out.drawing = isatty(own) == 1;
    return HostError::kNone;
}

void DialogOutputWrite(const DialogOutput& output, const std::string& text) {
    const int fd = static_cast<int>(output.file);
    const char* from = text.data();
    size_t count = text.size();
    while (count > 0) {
        const ssize_t put = write(fd, from, count);
        if (put < 0 && errno == EINTR) continue;
        // The rest of the text is dropped and the caller is not told.
        if (put <= 0) return;
        from += put;
        count -= static_cast<size_t>(put);
    }
}

void DialogOutputClose(DialogOutput& output) {
    if (output.file >= 0) close(static_cast<int>(output.file));
    // Resetting to -1 makes a second close of the same object do nothing.
    output.file = -1;
    output.drawing = false;
}

}  // namespace hostlib
