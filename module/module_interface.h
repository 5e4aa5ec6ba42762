/* The PCX module's interface (libTq7Pcx, Tq7Pcx.dll): three C entry points that describe a
 * PCX file, load it into a bitmap block, and save a bitmap block as a PCX file.
 *
 * Every entry point sets the host's error status to STATUS_FAILED on entry and to STATUS_OK
 * as the last step of success; GetErrorStatus (host_services.h) reads it on the same thread.
 * The entry points use the C calling convention (MODULE_CALL: __cdecl on Windows), as their
 * plain export names say.
 *
 * Ownership: a block returned by _TQPcxFileLoad belongs to the caller, who frees it with
 * GlobalFree. A block given to _TQPcxFileSave stays the caller's; the module only locks,
 * reads and unlocks it.
 *
 * Progress callbacks (host_services.h): one that returns 0 cancels the call (status
 * STATUS_CANCELLED). On Windows a C++ callback must catch its own exceptions and return 0: an
 * exception that leaves it ends the process. module/progress_relay.h does that for C++11
 * callers and throws the exception again once the call has returned. */
#ifndef MODULE_MODULE_INTERFACE_H
#define MODULE_MODULE_INTERFACE_H

#include "host/host_services.h"
#include "module/module_shared.h"

#if defined(MODULE_BUILDING) && !defined(_WIN32)
#define MODULE_API __attribute__((visibility("default")))
#else
#define MODULE_API
#endif

#define MODULE_CALL HOST_CALL

#ifdef __cplusplus
extern "C" {
#endif

/* Fills *kind from the file's header. 1 on success, 0 on failure (the record untouched). */
MODULE_API int32_t MODULE_CALL _TQPcxFileInfo(FileRef file, ImageKind* kind);

/* Loads the file into a new bitmap block. With a progress target of 0 the module opens the
 * percent dialog with the three dialog arguments. Returns the block, or 0. */
MODULE_API HGLOBAL MODULE_CALL _TQPcxFileLoad(FileRef file, ProgressTarget target,
                                              DialogArg dialog1, DialogArg dialog2,
                                              DialogArg dialog3);

/* Saves the bitmap block as a version 5 run-length coded PCX file. 1 on success, 0 on
 * failure. The file is created, or truncated when it exists, before the first scan line is
 * written; a save that fails after that deletes the file, so an existing file of that name is
 * lost too. A save refused before (a block it cannot read or does not save, no dialog)
 * leaves an existing file as it was. To keep the old file until the new one is whole, save to
 * another name and rename it over the old one. */
MODULE_API int32_t MODULE_CALL _TQPcxFileSave(FileRef file, HGLOBAL block, ProgressTarget target,
                                              DialogArg dialog1, DialogArg dialog2,
                                              DialogArg dialog3);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MODULE_MODULE_INTERFACE_H */
