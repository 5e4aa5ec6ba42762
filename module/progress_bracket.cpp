/*
 * Opens and closes the percent dialog only for a target of 0, so both calls around an operation
 * need the same target, and passes the codec's rows on as progress.
 */
#include "module/progress_bracket.h"

#include "module/module_shared.h"

int32_t ProgressBracketOpen(ProgressTarget target, DialogArg dialog1, DialogArg dialog2,
                            DialogArg dialog3) {
    if (target != 0) return 1;
    if (PercentDlgOpen(dialog1, dialog2, dialog3) != 0) return 1;
    SetErrorStatus(STATUS_NO_DIALOG);
    return 0;
}

void ProgressBracketClose(ProgressTarget target) {
    if (target == 0) PercentDlgClose();
}

int PCX_CALL ProgressBracketRow(void* context, uint32_t row, uint32_t rows) {
    // The context must point to a ProgressTarget that outlives the operation.
    const auto target = *static_cast<const ProgressTarget*>(context);
    return PercentProgress(static_cast<int32_t>(row), static_cast<int32_t>(rows), 0, 100, target) !=
           0;
}
