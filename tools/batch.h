// Many files at once: `pcx load|save [-j N] [--out-dir DIR] FILE...` converts every file on
// N threads, names each output after its input, counts files on the terminal, lets the
// others go on when one fails, and ends with a line that sums up.
//
// Results do not depend on N: each file is converted by the same call whatever thread runs
// it, and two inputs that would give the same output name are refused before any starts.
#ifndef TOOLS_BATCH_H
#define TOOLS_BATCH_H

#include <functional>
#include <string>
#include <vector>

#include "imagefile/image_format.h"
#include "options.h"

struct BatchJob {
    std::string in;
    std::string out;
};

// The output of in: its last component with the format's extension, in outDir when that is
// not empty, else beside in.
std::string BatchOutputPath(const std::string& in, const std::string& outDir, ImageFormat format);

// The processors this process may use (at least 1).
int DefaultThreadCount();

// Runs convert on every job, threads at a time; convert prints its own failure line and
// returns whether the file was converted. Jobs whose output is the same file as another
// job's, or as their own input, fail without running. With showProgress, "n/N
// files" is kept up to date on stderr. stopped() is asked before each job starts; once it
// says true no further job starts. finish() runs once every job has ended and returns how
// many of the files convert passed failed after all (outputs committed late). Prints the
// summing-up line; returns the exit status (0 when every file was converted, else 1).
int RunBatch(const std::vector<BatchJob>& jobs, int threads, bool showProgress,
             const std::function<bool(const BatchJob&)>& convert,
             const std::function<bool()>& stopped, const std::function<size_t()>& finish);

// pcx load|save with many files: converts every file, threads at a time, each output named
// after its input (in outDir when that is not empty); stop signals let every file in hand
// finish or stop at its next row, each then removes its temporary output, and the process
// ends by the signal. Returns the exit status.
int ConvertAll(const std::string& command, const std::vector<std::string>& files,
               const std::string& outDir, int threads, Options options);

#endif  // TOOLS_BATCH_H
