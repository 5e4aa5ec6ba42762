// The three exported entry points and their status protocol: STATUS_FAILED on entry,
// STATUS_OK as the last step of success.
#include "bitmap/pcx_load.h"
#include "bitmap/pcx_save.h"
#include "module/module_interface.h"
#include "module/progress_bracket.h"
#include "pcx/pcx_header.h"
#include "pcx/pcx_info.h"
#include "platform/platform_guard.h"

extern "C" {

int32_t _TQPcxFileInfo(FileRef file, ImageKind* kind) {
    return PcxReadInfo(file, kind);
}

HGLOBAL _TQPcxFileLoad(FileRef file, ProgressTarget target, DialogArg dialog1, DialogArg dialog2,
                       DialogArg dialog3) {
    SetErrorStatus(STATUS_FAILED);
    ImageKind scratch;
    if (_TQPcxFileInfo(file, &scratch) == 0) return nullptr;
    if (ProgressBracketOpen(target, dialog1, dialog2, dialog3) == 0) return nullptr;
    // The information step left STATUS_OK; only a cancelled load sets anything else.
    HGLOBAL block = PcxLoad(file, target);
    ProgressBracketClose(target);
    if (block != nullptr) {
        SetErrorStatus(STATUS_OK);
    } else if (GetErrorStatus() != STATUS_CANCELLED) {
        SetErrorStatus(STATUS_FAILED);
    }
    return block;
}

int32_t _TQPcxFileSave(FileRef file, HGLOBAL block, ProgressTarget target, DialogArg dialog1,
                       DialogArg dialog2, DialogArg dialog3) {
    SetErrorStatus(STATUS_FAILED);
    const ImageKind kind = GetImageKind(block);
    if (kind.BitCount == 16 || kind.BitCount == 32) {
        SetErrorStatus(STATUS_BAD_DEPTH);
        return 0;
    }
    if (ProgressBracketOpen(target, dialog1, dialog2, dialog3) == 0) return 0;
    int32_t saved = 0;
    // A failed or cancelled save, or an exception from a progress callback, leaves the save
    // released and its file removed (PcxSave sees to both); an exception also leaves the
    // dialog closed and the status that of a failed save.
    PlatformFinally([&] { saved = PcxSave(file, block, target); },
                    [&] {
                        ProgressBracketClose(target);
                        SetErrorStatus(STATUS_FAILED);
                    });
    ProgressBracketClose(target);
    // A progress callback may have called an entry point, which set a status of its own; only
    // a cancelled save reports anything but STATUS_FAILED.
    if (saved != 0) {
        SetErrorStatus(STATUS_OK);
    } else if (GetErrorStatus() != STATUS_CANCELLED) {
        SetErrorStatus(STATUS_FAILED);
    }
    return saved;
}

}  // extern "C"
