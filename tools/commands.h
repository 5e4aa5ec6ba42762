// The commands: info, load and save of one file, and the run of a parsed command line (one
// file, or many through the batch).
#ifndef TOOLS_COMMANDS_H
#define TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "options.h"

// Describes one file; false when it failed (its line is printed).
bool Info(const std::string& file, const Options& options, bool named);

// Converts one file; 0 when done, else 1 with the failure's line printed. A file that runs
// out of memory fails on its own.
int Load(const std::string& in, const std::string& out, const Options& options);
int Save(const std::string& in, const std::string& out, const Options& options);

// Runs a parsed command line; its exit status.
int RunCommand(const CommandLine& line);

#endif  // TOOLS_COMMANDS_H
