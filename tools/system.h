// The tool's system layer: every call of the operating system the tool makes, behind names
// that say what the tool needs, with one body per system (system_posix.cpp,
// system_win32.cpp). Outputs and stop signals have their own part (output_file.h). Failures
// are given as errno values, worded once for people by the messages (messages.h).
#ifndef TOOLS_SYSTEM_H
#define TOOLS_SYSTEM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagefile/byte_sink.h"

// What a path names, links followed.
enum class PathKind { kMissing, kDirectory, kRegular, kOther };

struct PathFacts {
    PathKind kind = PathKind::kMissing;
    int err = 0;  // why it is missing (ENOENT, ENOTDIR, EACCES, ENAMETOOLONG...)
    // The file itself: two paths with the same identity name one file.
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;  // bytes of a regular file
};

PathFacts InspectPath(const std::string& path);

// Whether two facts name one existing file.
inline bool SameFile(const PathFacts& a, const PathFacts& b) {
    return a.kind != PathKind::kMissing && b.kind != PathKind::kMissing && a.device == b.device &&
           a.inode == b.inode;
}

// An input being read: a regular file, or standard input.
struct Input {
    intptr_t handle = -1;
    bool owned = false;  // closed by CloseInput (standard input is not)
    PathFacts facts;
};

// Opens a regular file for reading, without waiting on a FIFO or a device: 0, or EISDIR for
// a directory, ENODEV for anything else that is not a regular file, or the errno of the open.
int OpenInput(const std::string& path, Input* input);

// Standard input, giving bytes as they are (no text mode).
Input StandardInput();

// Reads up to count bytes: 0 with *got (0 at the end), or an errno value.
int ReadInput(const Input& input, void* buffer, size_t count, size_t* got);

void CloseInput(Input* input);

// Reads until the end, or until *bytes holds limit bytes (0: no limit), appending: 0, or an
// errno value (ENOMEM when no memory holds it).
int ReadAll(const Input& input, std::vector<uint8_t>* bytes, uint64_t limit = 0);

// The bytes free for this process in the directory's file system; -1 when unknown.
int64_t FreeRoom(const std::string& dir);

// The process's file-size limit in bytes; -1 for none.
int64_t FileSizeLimit();

// Whether standard error is a terminal (progress is drawn there), and whether it is open.
bool StderrIsTerminal();
bool StderrIsOpen();

// An output descriptor: a temporary output (OpenOutputFile) or standard output.
struct Output {
    intptr_t handle = -1;
    bool owned = false;
};

// Opens an existing file for writing: 0 or an errno value.
int OpenOutputFile(const std::string& path, Output* output);

// Standard output, taking bytes as they are; a reader that goes away is a failed write
// (EPIPE), not the end of the process. EBADF when it is closed.
int StandardOutput(Output* output);

// Writes all count bytes: 0 or an errno value (ENOSPC for a write that took nothing).
int WriteOutput(const Output& output, const uint8_t* data, size_t count);

// Closes an owned output: 0 or an errno value.
int CloseOutput(Output* output);

// A sink writing to the output.
ByteSink SinkOf(Output* output);

// The arguments as the program should see them: on Windows, each argument with * or ? in it
// and not quoted is replaced by the names it matches, sorted (itself when none matches).
std::vector<std::string> ProgramArguments(int argc, char** argv);

#endif  // TOOLS_SYSTEM_H
