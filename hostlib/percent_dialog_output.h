// Where the percent dialog draws: the system side of hostlib/percent_dialog.cpp, given by
// percent_dialog_posix.cpp and percent_dialog_win32.cpp. Not installed; only hostlib/
// includes it.
#ifndef HOSTLIB_PERCENT_DIALOG_OUTPUT_H
#define HOSTLIB_PERCENT_DIALOG_OUTPUT_H

#include <cstdint>
#include <string>

#include "host/host_services.h"
#include "hostlib/host_internal.h"

namespace hostlib {

// The dialog's own duplicate of the caller's descriptor, so the bar stays drawable (and
// closable) whatever the caller does with its descriptor meanwhile.
struct DialogOutput {
    intptr_t file = -1;
    bool drawing = false;  // a terminal: the bar is drawn
};

// Fails with kBadArgument or kNoDescriptor when descriptor is not an open descriptor.
HostError DialogOutputOpen(DialogArg descriptor, DialogOutput& out);
// Best effort: a bar that cannot be drawn does not stop the work it reports on.
void DialogOutputWrite(const DialogOutput& output, const std::string& text);
void DialogOutputClose(DialogOutput& output);

}  // namespace hostlib

#endif  // HOSTLIB_PERCENT_DIALOG_OUTPUT_H
