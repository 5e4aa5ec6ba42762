// Debug interface of the host library's test build (Tq7ComTest): counters of its open data
// files and percent-dialog calls, and a switch that fails the Nth system call of a kind under
// the data files, as the system would fail it. The shipped library (libTq7Com, Tq7Com.dll)
// does not have it. Not installed; the tests and the fuzz targets include it.
#ifndef HOST_HOST_DEBUG_H
#define HOST_HOST_DEBUG_H

#include <stdint.h>

#include "host/host_services.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HostDebugCounters {
    int64_t openDataFiles;  // data files open now
    int64_t dataFileOpens;  // successful DataFileReadOpen and DataFileCreateOpen calls
    int64_t dialogOpens;    // PercentDlgOpen calls
    int64_t dialogCloses;   // PercentDlgClose calls
    int64_t progressCalls;  // PercentProgress calls
} HostDebugCounters;

HOST_API HostDebugCounters HOST_CALL HostDebugGetCounters(void);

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
HOST_API void HOST_CALL HostDebugFailFileCall(HostFileCall call, int64_t nth);
// Number of calls of that kind still to go before the armed failure; 0 when none is armed.
HOST_API int64_t HOST_CALL HostDebugPendingFileFailure(HostFileCall call);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // HOST_HOST_DEBUG_H
