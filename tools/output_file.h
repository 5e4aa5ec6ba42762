// The tool's output files and stop signals.
//
// An output is written beside its final name under a temporary one and renamed over it only
// when complete, so a failed or interrupted command leaves no output behind and an output
// file that existed before keeps its old contents.
//
// Stop signals (an interrupt, a termination request, a hang-up): with the percent dialog the
// module cannot be asked to stop, so the handler removes the temporary file, prints
// "cancelled" and ends the process by the same signal. When the tool's own progress callback
// is in use it answers "stop" at the next scan line instead (StopRequested), the module
// releases everything and reports the cancellation, and the tool then does the same clean-up
// (EndByStopSignal); a second signal does not wait.
#ifndef TOOLS_OUTPUT_FILE_H
#define TOOLS_OUTPUT_FILE_H

#include <string>

// Makes a write beyond the process's file-size limit fail instead of ending the process.
void FileSizeLimitFailsWrites();

// Installs the stop handlers; what names the file the "WHAT: cancelled" line speaks of. A
// signal the tool was started with ignored stays ignored.
void InstallStopHandlers(const std::string& what);

// While set, the first stop signal only sets StopRequested: the tool's progress callback
// asks the module to stop at its next scan line.
void SetModuleCancels(bool cancels);

// The signal that asked to stop, 0 for none.
int StopRequested();

// Removes the temporary output, says "cancelled" and ends the process by the signal that
// asked to stop.
[[noreturn]] void EndByStopSignal();

// An output written under a temporary name beside its target and renamed over it when
// complete. Discarded (the temporary removed) when destroyed uncommitted.
class TempOutput {
  public:
    TempOutput() = default;
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    ~TempOutput() { Discard(); }

    // Creates the empty temporary file; false with errno set when the directory cannot
    // take it.
    bool Create(const std::string& target);

    // The temporary file to write, and the directory that holds it.
    const std::string& Path() const { return path_; }
    const std::string& Dir() const { return dir_; }

    // Flushes the temporary file to disk and renames it over the target; false with errno
    // set on failure. Stop signals after this point no longer cancel anything.
    bool Commit();

  private:
    void Discard();

    std::string target_;
    std::string dir_;
    std::string path_;
    unsigned mode_ = 0644;
};

#endif  // TOOLS_OUTPUT_FILE_H
