// What the Windows bodies of the system layer share: the errno value a Windows error code
// means, for the tool's messages.
#ifndef TOOLS_SYSTEM_WIN32_H
#define TOOLS_SYSTEM_WIN32_H

int ErrnoOfSystemError(unsigned long error);

#endif  // TOOLS_SYSTEM_WIN32_H
