// Services of the host library (libTq7Com) that the PCX module imports: data files, the
// percent dialog, the per-thread error status, and bitmap helpers.
//
// Value representations (stable; callers compile against them):
//   FileRef         address of a NUL-terminated file path, as a pointer-sized integer.
//   DataFile        a data-file handle; -1 (DATAFILE_NONE) when there is none.
//   ProgressTarget  0, or the address of a ProgressRecord: the module then calls its callback
//                   after every scan line instead of drawing the percent dialog.
//   DialogArg       the three percent-dialog arguments: 1 = address of a NUL-terminated title
//                   (0 for none), 2 = the file descriptor the bar is drawn on, 3 = reserved.
//
// The host library also has a debug interface (HostDebug*) that counts its open data files
// and the percent-dialog calls.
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

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t FileRef;
typedef int32_t DataFile;
typedef uintptr_t ProgressTarget;
typedef uintptr_t DialogArg;

#define DATAFILE_NONE (-1)

// Progress callback: current line, total lines, low and high of the reported range. Returns
// non-zero to go on, 0 to cancel.
typedef int32_t (*ProgressCallback)(int32_t current, int32_t total, int32_t low, int32_t high,
                                    void* context);

typedef struct ProgressRecord {
    ProgressCallback callback;
    void* context;
} ProgressRecord;

// Description of an image: a PCX file's header, or a bitmap block.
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
    uint8_t Reserved[32];  // room for the host's further fields
} ImageKind;

// Data files. A file reference names a path; handles are not shared between threads.
// Only regular files are opened (a directory, device or FIFO gives DATAFILE_NONE), and
// DataFileDelete removes only a regular file: through symbolic links, the file at their end
// that DataFileCreateOpen wrote, and never the links. Reads are buffered; writes
// are not, so every failure reaches the __hwrite that met it. A write beyond RLIMIT_FSIZE
// raises SIGXFSZ, which ends the process unless the caller ignores that signal; ignored, the
// write fails (EFBIG) and __hwrite returns 0.
HOST_API DataFile DataFileReadOpen(FileRef file);
HOST_API DataFile DataFileCreateOpen(FileRef file);  // creates or truncates
HOST_API void DataFileClose(DataFile handle);
HOST_API uint32_t DataFileSize(DataFile handle);  // 0 for an unknown handle; 4 GiB or more
                                                  // gives UINT32_MAX
HOST_API void DataFileDelete(FileRef file);       // a missing file is not an error
HOST_API int32_t __hread(DataFile handle, void* buffer, int32_t count);
HOST_API int32_t __hwrite(DataFile handle, const void* buffer, int32_t count);  // 0: failed

// Percent dialog: a one-line bar on a terminal, redrawn when the percentage changes.
// PercentDlgOpen returns 0 when the descriptor is not open; on one that is not a terminal it
// opens and draws nothing. With a non-zero target, PercentProgress only calls the record's
// callback and returns its result (1 for a null callback); with 0 it draws the open dialog at
// low + (current + 1) * (high - low) / total, kept within [low, high], and returns 1.
HOST_API int32_t PercentDlgOpen(DialogArg title, DialogArg descriptor, DialogArg reserved);
HOST_API int32_t PercentProgress(int32_t current, int32_t total, int32_t low, int32_t high,
                                 ProgressTarget target);
HOST_API void PercentDlgClose(void);

// Error status, one per thread.
HOST_API void SetErrorStatus(int32_t status);
HOST_API int32_t GetErrorStatus(void);

// Bitmap helpers.
HOST_API ImageKind GetImageKind(HGLOBAL block);  // BitCount 0 when the block cannot be read
HOST_API int32_t CovertDotI2M(int32_t dotsPerInch);
HOST_API int32_t CovertDotM2I(int32_t pixelsPerMetre);
HOST_API int32_t DibNumColors(const BITMAPINFOHEADER* header);
HOST_API int32_t GetDibPalSize(const BITMAPINFOHEADER* header);

// Debug interface.
typedef struct HostDebugCounters {
    int64_t openDataFiles;  // data files open now
    int64_t dataFileOpens;  // successful DataFileReadOpen and DataFileCreateOpen calls
    int64_t dialogOpens;    // PercentDlgOpen calls
    int64_t dialogCloses;   // PercentDlgClose calls
    int64_t progressCalls;  // PercentProgress calls
} HostDebugCounters;

HOST_API HostDebugCounters HostDebugGetCounters(void);

// The system calls under the data files that HostDebugFailFileCall can make fail: opening (for
// reading or creating), reading, writing, and asking a file's size.
typedef enum HostFileCall {
    HOST_FILE_OPEN = 0,
    HOST_FILE_READ = 1,
    HOST_FILE_WRITE = 2,
    HOST_FILE_SIZE = 3
} HostFileCall;

// Makes the nth system call of that kind from now fail (1 = the next one), as the system
// would fail it; 0 turns it off. The switch fires once and then turns itself off; each kind
// has its own.
HOST_API void HostDebugFailFileCall(HostFileCall call, int64_t nth);
// Number of calls of that kind still to go before the armed failure; 0 when none is armed.
HOST_API int64_t HostDebugPendingFileFailure(HostFileCall call);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // HOST_HOST_SERVICES_H
