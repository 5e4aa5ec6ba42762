// The tool's output files and stop signals: a part of its system layer, with one body per
// system (output_file_posix.cpp with stop_signals_posix.cpp, output_file_win32.cpp).
//
// An output is written beside its final name under a temporary one and renamed over it only
// when complete, so a failed or interrupted command leaves no output behind and an output
// file that existed before keeps its old contents.
//
// Stop signals (an interrupt, a termination request, a hang-up): outside the codec the
// handler removes the temporary files, prints "cancelled" and ends the process by the same
// signal. While the codec runs, the tool's progress callback answers "stop" at the next row
// instead (StopRequested), the codec releases everything and reports the cancellation, and
// the tool then does the same clean-up (EndByStopSignal); a second signal does not wait.
#ifndef TOOLS_OUTPUT_FILE_H
#define TOOLS_OUTPUT_FILE_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Makes a write beyond the process's file-size limit fail instead of ending the process.
void FileSizeLimitFailsWrites();

// Installs the stop handlers; what names the file the "WHAT: cancelled" line speaks of. A
// signal the tool was started with ignored stays ignored.
void InstallStopHandlers(const std::string& what);

// While set, the first stop signal only sets StopRequested: the tool's progress callback
// asks the codec to stop at its next row.
void SetCodecCancels(bool cancels);

// While set, committing an output leaves the stop handlers in place, for the other outputs
// still in hand (many files at once).
void KeepStopHandlers(bool keep);

// While set, a commit leaves flushing its output's directory entry to
// SyncDeferredDirectories: many files at once flush each directory once, not once per file.
void DeferDirectorySyncs(bool defer);

// Flushes the directory of every output committed while syncs were deferred.
void SyncDeferredDirectories();

// From now on (many files at once), Commit queues the finished output and returns true, and
// the outputs queued are committed a group at a time by the Commit that fills the group: a
// file synced alone costs a disk flush of its own, the files of a group share one. An output
// whose queued commit fails is removed and passed to failed (its name as given to Create, and
// errno). Where outputs cannot be queued (Windows), Commit goes on committing at once.
void QueueCommits(std::function<void(const std::string&, int)> failed);

// Commits the outputs still queued, ends queuing, and returns how many queued commits
// failed.
size_t FinishQueuedCommits();

// The signal that asked to stop, 0 for none.
int StopRequested();

// Removes the temporary output, says "cancelled" and ends the process by the signal that
// asked to stop.
[[noreturn]] void EndByStopSignal();

// An output written under a temporary name beside its target and renamed over it when
// complete. Discarded (the temporary removed) when destroyed uncommitted.
//
// A target that is a symbolic link is followed to the file at the end of its chain, which is
// replaced with its mode, owner and group (as far as the process may set them); the links
// stay. Other hard links to a replaced file keep its old contents. A target that is a
// device, FIFO or terminal is never replaced: the temporary file lies in the temporary
// directory and is copied into the target at commit.
class TempOutput {
  public:
    TempOutput() = default;
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    ~TempOutput() { Discard(); }

    // Creates the empty temporary file; false with errno set when the directory cannot
    // take it.
    bool Create(const std::string& target);

    // The temporary file to write, and the directory that holds it (where it needs room).
    const std::string& Path() const { return path_; }
    const std::string& Dir() const { return dir_; }

    // Flushes the temporary file to disk and renames it over the target (or copies it into a
    // special one); false with errno set on failure. From then on stop signals are ignored:
    // the command has done its work.
    bool Commit();

  private:
    void Discard();
    bool CommitInPlace();
    void ReleaseSlot();
    // The steps of a commit (POSIX), and the queued outputs' commit.
    int OpenWithMode();
    bool SyncToDisk();
    bool RenameOverTarget();
    void TakeOver(TempOutput* from);
    static void CommitGroup(std::vector<std::unique_ptr<TempOutput>>* group);
    friend size_t FinishQueuedCommits();

    std::string target_;  // what the commit replaces or writes into
    std::string shown_;   // the target as given to Create, for messages
    std::string dir_;
    std::string path_;
    bool inPlace_ = false;  // target_ is a special file, written into at commit
    unsigned mode_ = 0644;
    bool keepOwner_ = false;  // target_ is a file whose owner and group the new one takes
    unsigned owner_ = 0;
    unsigned group_ = 0;
    int slot_ = -1;  // where the stop handler finds the temporary's name
};

#endif  // TOOLS_OUTPUT_FILE_H
