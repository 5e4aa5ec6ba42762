// What the output files of POSIX systems share with the stop handlers.
#ifndef TOOLS_STOP_SIGNALS_POSIX_H
#define TOOLS_STOP_SIGNALS_POSIX_H

#include <signal.h>

#include <string>

// SIGINT, SIGTERM and SIGHUP, blocked while a temporary output is made, renamed or removed.
sigset_t StopSignalSet();

// Once the output is in place the command has done its work: a stop signal from then on
// (one that arrived during the commit is pending) must not turn it into a failure.
void IgnoreStopSignals();

// Whether commits leave the stop handlers in place (KeepStopHandlers).
bool KeepingStopHandlers();

// Gives the temporary output a slot where a stop handler finds it and removes it; -1 when
// every slot is taken. Call with the stop signals blocked.
int TakeTempSlot(const std::string& path);
void ReleaseTempSlot(int slot);

#endif  // TOOLS_STOP_SIGNALS_POSIX_H
