// What the tool says: exit codes, the names of the standard streams, errno values and codec
// errors in words, and the lines it prints for a file. Every file name printed goes through
// PrintableName.
#ifndef TOOLS_MESSAGES_H
#define TOOLS_MESSAGES_H

#include <string>

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

extern const char kStdinName[];
extern const char kStdoutName[];

// The path, or the stream's name for "-".
std::string NameOf(const std::string& path, const char* dash);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "not enough memory", as the codec words it.
const char* NoMemoryText();

// An errno value in words: for reading and opening ("no such file", "is a directory"...), and
// for creating and writing ("no such directory", "file too large / disk full"...).
std::string ErrnoText(int err);
std::string CreateErrnoText(int err);

// Put before every line while a batch's file count is drawn on the terminal, so that the
// line replaces the count.
void SetReportPrefix(const char* prefix);

// Prints a line on standard error.
void Report(const std::string& line);

// "FILE: what" and "cannot write FILE: what"; both return kExitFailed.
int Failed(const std::string& file, const std::string& what);
int CannotWrite(const std::string& file, const std::string& what);

// Flushes standard output: a failed write of help or a description is a failed command.
int FinishStdout(int exitCode);

// A JSON string of valid UTF-8: the text with control characters, quotes and backslashes
// escaped, and each byte that is not part of well-formed UTF-8 written as the six characters
// \xHH (as PrintableName shows it), so that every line is JSON text.
std::string JsonString(const std::string& text);

#endif  // TOOLS_MESSAGES_H
