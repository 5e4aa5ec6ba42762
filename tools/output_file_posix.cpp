// Output files on POSIX systems: mkstemp beside the target (the final target of a symbolic
// link), rename over it, a copy into a device or FIFO, each temporary in a slot where the
// stop handlers (stop_signals_posix.cpp) find it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "output_file.h"
#include "stop_signals_posix.h"

namespace {

constexpr int kMaxLinkHops = 40;  // as Linux follows

// The path that path's symbolic links lead to, as open(2) follows them; path itself when it
// is no link. A chain longer than the system follows is left where it stops.
std::string FinalTarget(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        char to[PATH_MAX];
        const ssize_t length = readlink(at.c_str(), to, sizeof to);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof to) break;  // not a link
        const std::string next(to, static_cast<size_t>(length));
        const size_t slash = at.find_last_of('/');
        at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
    }
    return at;
}

// Directories whose flush waits for SyncDeferredDirectories, while syncs are deferred.
std::mutex g_deferredLock;
bool g_deferSyncs = false;
std::set<std::string> g_deferredDirs;

void FlushDirectory(const std::string& dir) {
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

// Makes a rename in dir durable now, or when the deferred directories are flushed.
void SyncDirectory(const std::string& dir) {
    {
        std::lock_guard<std::mutex> hold(g_deferredLock);
        if (g_deferSyncs) {
            g_deferredDirs.insert(dir);
            return;
        }
    }
    FlushDirectory(dir);
}

// Outputs whose commit waits for a group, while commits are queued.
constexpr size_t kCommitGroup = 16;

struct CommitQueue {
    std::mutex lock;
    bool on = false;
    std::function<void(const std::string&, int)> failed;
    std::vector<std::unique_ptr<TempOutput>> waiting;
    std::atomic<size_t> failures{0};
};
CommitQueue g_queue;

}  // namespace

// Takes every output of the group to disk with one flush of each file system they lie on
// (syncfs), then renames each over its target: a file synced on its own costs a flush of
// the disk's cache, which the files of a group share this way. An output that fails is
// removed (with its temporary) and reported.
void TempOutput::CommitGroup(std::vector<std::unique_ptr<TempOutput>>* group) {
    const size_t n = group->size();
    std::vector<int> fds(n, -1);
    std::vector<int> errors(n, 0);
    std::vector<dev_t> devices(n);
    for (size_t i = 0; i < n; ++i) {
        struct stat st {};
        fds[i] = (*group)[i]->OpenWithMode();
        if (fds[i] < 0 || fstat(fds[i], &st) != 0) {
            errors[i] = errno;
            continue;
        }
        devices[i] = st.st_dev;
    }
    for (size_t i = 0; i < n; ++i) {
        if (errors[i] != 0) continue;
        bool first = true;  // the first output of its file system: syncs that one
        for (size_t k = 0; k < i && first; ++k) first = errors[k] != 0 || devices[k] != devices[i];
        if (!first) continue;
        const int err = syncfs(fds[i]) == 0 ? 0 : errno;
        for (size_t k = i; k < n; ++k) {
            if (errors[k] == 0 && devices[k] == devices[i]) errors[k] = err;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (fds[i] >= 0) close(fds[i]);
        TempOutput& output = *(*group)[i];
        if (errors[i] == 0 && output.RenameOverTarget()) continue;
        const int err = errors[i] != 0 ? errors[i] : errno;
        ++g_queue.failures;
        if (g_queue.failed) g_queue.failed(output.shown_, err);
    }
    group->clear();  // the failed ones' temporaries go with them
}

// Copies the whole of in to out, retrying interrupted and partial writes; false with errno
// set when a read or a write fails.
static bool CopyAll(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = EIO;
                return false;
            }
            done += put;
        }
    }
}

void DeferDirectorySyncs(bool defer) {
    std::lock_guard<std::mutex> hold(g_deferredLock);
    g_deferSyncs = defer;
}

void SyncDeferredDirectories() {
    std::set<std::string> dirs;
    {
        std::lock_guard<std::mutex> hold(g_deferredLock);
        dirs.swap(g_deferredDirs);
    }
    for (const std::string& dir : dirs) FlushDirectory(dir);
}

void QueueCommits(std::function<void(const std::string&, int)> failed) {
    std::lock_guard<std::mutex> hold(g_queue.lock);
    g_queue.on = true;
    g_queue.failed = std::move(failed);
}

size_t FinishQueuedCommits() {
    std::vector<std::unique_ptr<TempOutput>> rest;
    {
        std::lock_guard<std::mutex> hold(g_queue.lock);
        rest.swap(g_queue.waiting);
        g_queue.on = false;
    }
    TempOutput::CommitGroup(&rest);
    return g_queue.failures.exchange(0);
}

bool TempOutput::Create(const std::string& target) {
    shown_ = target;
    const std::string final = FinalTarget(target);
    struct stat st {};
    // A chain that ends in a link is one the system would not follow either (a loop).
    const bool exists = lstat(final.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    // A device, FIFO or terminal stays what it is: the output goes to a temporary file
    // elsewhere and is copied into it at commit. A directory is the caller's to refuse.
    inPlace_ = exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    target_ = inPlace_ ? target : final;
    std::string base;
    if (inPlace_) {
        const char* tmp = std::getenv("TMPDIR");
        dir_ = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
        base = "pcx";
    } else {
        const size_t slash = final.find_last_of('/');
        dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : final.substr(0, slash);
        base = slash == std::string::npos ? final : final.substr(slash + 1);
    }
    if (base.empty()) {
        errno = EISDIR;
        return false;
    }
    // What a plain create would give: the old file's mode (and owner), else 0666 less the
    // umask.
    keepOwner_ = exists && S_ISREG(st.st_mode);
    if (keepOwner_) {
        mode_ = st.st_mode & 0777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    } else {
        // The mask is read once: reading it means setting it, for the whole process, and
        // several outputs may be made at once on other threads.
        static const mode_t mask = [] {
            const mode_t m = umask(0);
            umask(m);
            return m;
        }();
        mode_ = 0666 & ~mask;
    }
    // ".NAME.XXXXXX", with NAME cut short where the whole would be longer than a name may be.
    const long nameMax = pathconf(dir_.c_str(), _PC_NAME_MAX);
    const size_t longest = static_cast<size_t>(nameMax > 8 ? nameMax : 255);
    if (base.size() > longest) {
        errno = ENAMETOOLONG;
        return false;
    }
    const size_t room = longest - 8;
    std::string pattern = dir_ + "/." + base.substr(0, room) + ".XXXXXX";
    if (pattern.size() >= PATH_MAX + 64) {
        errno = ENAMETOOLONG;
        return false;
    }
    const sigset_t stops = StopSignalSet();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &stops, &old);
    const int fd = mkstemp(pattern.data());
    const int err = errno;
    if (fd >= 0) {
        close(fd);
        // Every output in hand has a slot where a stop signal finds it; with none free (more
        // outputs than the tool ever holds) there is no output.
        slot_ = TakeTempSlot(pattern);
        if (slot_ < 0) unlink(pattern.c_str());
        if (slot_ >= 0) path_ = pattern;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = fd >= 0 && slot_ < 0 ? EMFILE : err;
    return fd >= 0 && slot_ >= 0;
}

bool TempOutput::Commit() {
    if (inPlace_) return CommitInPlace();
    {
        std::unique_lock<std::mutex> hold(g_queue.lock);
        if (g_queue.on) {
            auto queued = std::make_unique<TempOutput>();
            queued->TakeOver(this);
            g_queue.waiting.push_back(std::move(queued));
            if (g_queue.waiting.size() < kCommitGroup) return true;
            std::vector<std::unique_ptr<TempOutput>> group;
            group.swap(g_queue.waiting);
            hold.unlock();
            CommitGroup(&group);
            return true;
        }
    }
    return SyncToDisk() && RenameOverTarget();
}

void TempOutput::TakeOver(TempOutput* from) {
    target_ = from->target_;
    shown_ = from->shown_;
    dir_ = from->dir_;
    path_ = from->path_;
    mode_ = from->mode_;
    keepOwner_ = from->keepOwner_;
    owner_ = from->owner_;
    group_ = from->group_;
    slot_ = from->slot_;  // the slot names the same file
    from->path_.clear();
    from->slot_ = -1;
}

int TempOutput::OpenWithMode() {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // The owner and group of the file replaced, as far as this process may give them.
    if (keepOwner_ && fchown(fd, owner_, group_) != 0) {
        const int ignored = fchown(fd, static_cast<uid_t>(-1), group_);
        (void)ignored;
    }
    if (fchmod(fd, static_cast<mode_t>(mode_)) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool TempOutput::SyncToDisk() {
    const int fd = OpenWithMode();
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    const int err = errno;
    close(fd);
    errno = err;
    return synced;
}

bool TempOutput::RenameOverTarget() {
    const sigset_t stops = StopSignalSet();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &stops, &old);
    const bool renamed = rename(path_.c_str(), target_.c_str()) == 0;
    const int renameErr = errno;
    if (renamed) {
        ReleaseSlot();
        path_.clear();
        if (!KeepingStopHandlers()) IgnoreStopSignals();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!renamed) {
        errno = renameErr;
        return false;
    }
    SyncDirectory(dir_);
    return true;
}

bool TempOutput::CommitInPlace() {
    const int in = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // No O_CREAT: what is written to must still be the special file it was. A FIFO's open
    // waits for a reader, as any writer's does.
    int out;
    do {
        out = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (out < 0 && errno == EINTR);
    if (out < 0) {
        const int err = errno;
        close(in);
        errno = err;
        return false;
    }
    // A reader that goes away is a failed write (EPIPE), not the end of the process.
    struct sigaction ignorePipe {
    }, oldPipe{};
    ignorePipe.sa_handler = SIG_IGN;
    sigemptyset(&ignorePipe.sa_mask);
    sigaction(SIGPIPE, &ignorePipe, &oldPipe);
    const bool copied = CopyAll(in, out);
    const int err = errno;
    close(in);
    const bool closed = close(out) == 0 || errno == EINTR;
    const int closeErr = errno;
    sigaction(SIGPIPE, &oldPipe, nullptr);
    if (!copied || !closed) {
        errno = copied ? closeErr : err;
        return false;
    }
    const sigset_t stops = StopSignalSet();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &stops, &old);
    unlink(path_.c_str());
    ReleaseSlot();
    path_.clear();
    if (!KeepingStopHandlers()) IgnoreStopSignals();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return true;
}

void TempOutput::Discard() {
    if (path_.empty()) return;
    const sigset_t stops = StopSignalSet();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &stops, &old);
    unlink(path_.c_str());
    ReleaseSlot();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    path_.clear();
}

void TempOutput::ReleaseSlot() {
    if (slot_ < 0) return;
    ReleaseTempSlot(slot_);
    slot_ = -1;
}
