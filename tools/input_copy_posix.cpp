// The copy of standard input on POSIX systems: a file made with mkstemp in $TMPDIR (or /tmp)
// and unlinked at once, opened again by the module through /proc/self/fd, so nothing is
// left behind even when the process is killed. Without /proc the file keeps its name until
// the copy is removed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "input_copy.h"
#include "output_file.h"

void StandardInputAsBytes() {}

bool InputCopy::Make(std::string* problem) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/pcx-stdin.XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *problem = "cannot make a temporary copy of standard input";
        return false;
    }
    handle_ = fd;
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    if (access(byDescriptor.c_str(), R_OK) == 0 && unlink(pattern.c_str()) == 0) {
        path_ = byDescriptor;
    } else {
        path_ = pattern;
        removeAtEnd_ = pattern;
    }
    if (!CopyAll(STDIN_FILENO, fd)) {
        *problem = errno == ENOSPC || errno == EDQUOT || errno == EFBIG
                       ? "cannot copy standard input (disk full)"
                       : "cannot read standard input";
        return false;
    }
    return true;
}

void InputCopy::Remove() {
    if (!removeAtEnd_.empty()) unlink(removeAtEnd_.c_str());
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = -1;
    removeAtEnd_.clear();
    path_.clear();
}
