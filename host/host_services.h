/* Services of the host library (libTq7Com, Tq7Com.dll) that the PCX module imports: data
 * files, the percent dialog, the per-thread error status, and bitmap helpers.
 *
 * Value representations (stable; callers compile against them):
 *   FileRef         address of a NUL-terminated file path, as a pointer-sized integer (on
 *                   Windows, in the ANSI code page).
 *   DataFile        a data-file handle; -1 (DATAFILE_NONE) when there is none.
 *   ProgressTarget  0, or the address of a ProgressRecord: the module then calls its callback
 *                   after every scan line instead of drawing the percent dialog.
 *   DialogArg       the three percent-dialog arguments: 1 = address of a NUL-terminated title
 *                   (0 for none), 2 = the file descriptor the bar is drawn on (on Windows a C
 *                   runtime descriptor), 3 = reserved.
 *
 * Every function, and the progress callback, uses the C calling convention (HOST_CALL:
 * __cdecl on Windows), whatever the caller's compiler uses by default. Records keep their
 * layout under any packing the caller has set. The header compiles as C89 and later and as
 * C++98 and later. */
#ifndef HOST_HOST_SERVICES_H
#define HOST_HOST_SERVICES_H

#include <stdint.h>

#include "platform/windows_kernel.h"

#if defined(HOST_BUILDING) && defined(_WIN32)
#define HOST_API __declspec(dllexport)
#elif defined(HOST_BUILDING)
#define HOST_API __attribute__((visibility("default")))
#else
#define HOST_API
#endif

#if defined(_WIN32)
#define HOST_CALL __cdecl
#elif defined(__i386__) && defined(__GNUC__)
#define HOST_CALL __attribute__((cdecl))
#else
#define HOST_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t FileRef;
typedef int32_t DataFile;
typedef uintptr_t ProgressTarget;
typedef uintptr_t DialogArg;

#define DATAFILE_NONE (-1)

/* Progress callback: current line, total lines, low and high of the reported range. Returns
 * non-zero to go on, 0 to cancel. On Windows a C++ callback must not let an exception escape
 * it: the libraries carry their own C++ runtime, which cannot unwind through their frames, and
 * the process ends. Catch it in the callback and return 0 instead, which cancels the call
 * (module/progress_relay.h does so, and throws it again after the call). */
typedef int32_t(HOST_CALL* ProgressCallback)(int32_t current, int32_t total, int32_t low,
                                             int32_t high, void* context);

#pragma pack(push, 8)
typedef struct ProgressRecord {
    ProgressCallback callback;
    void* context;
} ProgressRecord;

/* Description of an image: a PCX file's header, or a bitmap block. 64 bytes, with 2 bytes of
 * padding after BitCount. */
typedef struct ImageKind {
    int16_t BitCount;
    int32_t XDpi;
    int32_t YDpi;
    int32_t Width;
    int32_t Height;
    int32_t RowBytes;
    int32_t ImageSize;
    uint16_t FormatCode;
    uint16_t FormatFlag;
    uint8_t Reserved[32]; /* room for the host's further fields */
} ImageKind;
#pragma pack(pop)

/* The GDI record, declared by windows.h (not with NOGDI) or by windows_kernel_posix.h. */
struct tagBITMAPINFOHEADER;

/* Data files. A file reference names a path; handles are not shared between threads. Only
 * regular disk files are opened (a directory, device, pipe or FIFO gives DATAFILE_NONE), and
 * DataFileDelete removes only such a file: through symbolic links, the file at their end, never
 * the links. Reads are buffered;
 * writes are not, so every failure reaches the __hwrite that met it (0). */
HOST_API DataFile HOST_CALL DataFileReadOpen(FileRef file);
HOST_API DataFile HOST_CALL DataFileCreateOpen(FileRef file); /* creates or truncates */
HOST_API void HOST_CALL DataFileClose(DataFile handle);
HOST_API uint32_t HOST_CALL DataFileSize(DataFile handle); /* 0 for an unknown handle; 4 GiB
                                                              or more gives UINT32_MAX */
HOST_API void HOST_CALL DataFileDelete(FileRef file);      /* a missing file is no error */
HOST_API int32_t HOST_CALL __hread(DataFile handle, void* buffer, int32_t count);
HOST_API int32_t HOST_CALL __hwrite(DataFile handle, const void* buffer, int32_t count);

/* Percent dialog: a one-line bar on a terminal (a console on Windows), redrawn when the
 * percentage changes. PercentDlgOpen returns 0 when the descriptor is not open; on one that is
 * not a terminal it opens and draws nothing. With a non-zero target, PercentProgress only
 * calls the record's callback and returns its result (1 for a null callback); with 0 it draws
 * the open dialog at low + (current + 1) * (high - low) / total, kept within [low, high], and
 * returns 1. */
HOST_API int32_t HOST_CALL PercentDlgOpen(DialogArg title, DialogArg descriptor,
                                          DialogArg reserved);
HOST_API int32_t HOST_CALL PercentProgress(int32_t current, int32_t total, int32_t low,
                                           int32_t high, ProgressTarget target);
HOST_API void HOST_CALL PercentDlgClose(void);

/* Error status, one per thread. */
HOST_API void HOST_CALL SetErrorStatus(int32_t status);
HOST_API int32_t HOST_CALL GetErrorStatus(void);

/* Bitmap helpers. */
HOST_API ImageKind HOST_CALL GetImageKind(HGLOBAL block); /* BitCount 0 when the block cannot
                                                             be read */
HOST_API int32_t HOST_CALL CovertDotI2M(int32_t dotsPerInch);
HOST_API int32_t HOST_CALL CovertDotM2I(int32_t pixelsPerMetre);
HOST_API int32_t HOST_CALL DibNumColors(const struct tagBITMAPINFOHEADER* header);
HOST_API int32_t HOST_CALL GetDibPalSize(const struct tagBITMAPINFOHEADER* header);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HOST_HOST_SERVICES_H */
