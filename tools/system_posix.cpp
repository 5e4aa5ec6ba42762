// The tool's system layer on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "system.h"

namespace {

PathFacts FactsOf(const struct stat& st) {
    PathFacts facts;
    facts.kind = S_ISDIR(st.st_mode)   ? PathKind::kDirectory
                 : S_ISREG(st.st_mode) ? PathKind::kRegular
                                       : PathKind::kOther;
    facts.device = static_cast<uint64_t>(st.st_dev);
    facts.inode = static_cast<uint64_t>(st.st_ino);
    if (facts.kind == PathKind::kRegular) facts.size = static_cast<int64_t>(st.st_size);
    return facts;
}

int Fd(const Input& input) {
    return static_cast<int>(input.handle);
}

int WriteFd(void* context, const uint8_t* data, size_t count) {
    return WriteOutput(*static_cast<const Output*>(context), data, count);
}

}  // namespace

PathFacts InspectPath(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        PathFacts facts;
        facts.err = errno;
        return facts;
    }
    return FactsOf(st);
}

int OpenInput(const std::string& path, Input* input) {
    *input = Input{};
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return err;
    }
    const PathFacts facts = FactsOf(st);
    if (facts.kind != PathKind::kRegular) {
        close(fd);
        return facts.kind == PathKind::kDirectory ? EISDIR : ENODEV;
    }
    input->handle = fd;
    input->owned = true;
    input->facts = facts;
    return 0;
}

Input StandardInput() {
    Input input;
    input.handle = STDIN_FILENO;
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0) input.facts = FactsOf(st);
    return input;
}

int ReadInput(const Input& input, void* buffer, size_t count, size_t* got) {
    for (;;) {
        const ssize_t n = read(Fd(input), buffer, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        *got = static_cast<size_t>(n);
        return 0;
    }
}

void CloseInput(Input* input) {
    if (input->owned && input->handle >= 0) close(Fd(*input));
    *input = Input{};
}

int64_t FreeRoom(const std::string& dir) {
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) != 0) return -1;
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

int64_t FileSizeLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<int64_t>(limit.rlim_cur);
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool StderrIsOpen() {
    return fcntl(STDERR_FILENO, F_GETFD) != -1;
}

int OpenOutputFile(const std::string& path, Output* output) {
    *output = Output{};
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    output->handle = fd;
    output->owned = true;
    return 0;
}

int StandardOutput(Output* output) {
    *output = Output{};
    signal(SIGPIPE, SIG_IGN);
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) return EBADF;
    output->handle = STDOUT_FILENO;
    return 0;
}

int WriteOutput(const Output& output, const uint8_t* data, size_t count) {
    while (count > 0) {
        const size_t chunk = count < (size_t{1} << 30) ? count : size_t{1} << 30;
        const ssize_t put = write(static_cast<int>(output.handle), data, chunk);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put == 0 ? ENOSPC : errno;
        data += put;
        count -= static_cast<size_t>(put);
    }
    return 0;
}

int CloseOutput(Output* output) {
    int err = 0;
    if (output->owned && output->handle >= 0 && close(static_cast<int>(output->handle)) != 0) {
        err = errno;
    }
    *output = Output{};
    return err;
}

ByteSink SinkOf(Output* output) {
    return ByteSink{WriteFd, output};
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
