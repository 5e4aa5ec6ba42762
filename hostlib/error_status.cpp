// The error status, one per thread.
#include <cstdint>

#include "host/host_services.h"

namespace {

// Each thread sees only the status its own calls set; a new thread starts at 0.
thread_local int32_t t_status = 0;

}  // namespace

extern "C" {

HOST_API void SetErrorStatus(int32_t status) {
    t_status = status;
}

HOST_API int32_t GetErrorStatus(void) {
    return t_status;
}

}  // extern "C"
