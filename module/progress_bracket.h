// The progress bracket shared by load and save: the percent dialog around the operation when
// the caller gives no progress target of its own.
#ifndef MODULE_PROGRESS_BRACKET_H
#define MODULE_PROGRESS_BRACKET_H

#include <stdint.h>

#include "host/host_services.h"
#include "pcx/pcx.h"

// With a target of 0, opens the percent dialog. 1 when the operation may start; 0 after
// setting STATUS_NO_DIALOG.
int32_t ProgressBracketOpen(ProgressTarget target, DialogArg dialog1, DialogArg dialog2,
                            DialogArg dialog3);

// With a target of 0, closes the percent dialog.
void ProgressBracketClose(ProgressTarget target);

// The codec's progress after row of rows, reported to the ProgressTarget that context points
// to with PercentProgress; 0 when it asks to stop.
int PCX_CALL ProgressBracketRow(void* context, uint32_t row, uint32_t rows);

#endif  // MODULE_PROGRESS_BRACKET_H
