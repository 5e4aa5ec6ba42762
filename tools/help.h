// The tool's usage and help texts.
#ifndef TOOLS_HELP_H
#define TOOLS_HELP_H

#include <string>

// Prints the complaint (if any) and the usage on standard error; returns kExitUsage.
int Usage(const std::string& complaint);

// The help of a command, or null for a name that is none.
const char* HelpOf(const std::string& command);

// Prints the usage (no command) or a command's help on standard output.
int Help(const std::string& command);

#endif  // TOOLS_HELP_H
