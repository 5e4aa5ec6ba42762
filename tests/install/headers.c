/* Every installed header in one translation unit, compiled as C89, C99, C++98 and C++11, with
 * NOGDI, with WIN32_LEAN_AND_MEAN and under the caller's own #pragma pack(1) (CALLER_PACK1),
 * by mingw and in the MSVC-style check; the records keep their layout. */
#ifdef CALLER_PACK1
#pragma pack(1)
#endif
#include <stddef.h>

#include "host/host_services.h"
#include "module/module_interface.h"
#include "module/module_shared.h"
#include "module/progress_relay.h"
#include "platform/windows_kernel.h"
#ifdef HAVE_CODEC_HEADER
#include "pcx/pcx.h"
#endif

typedef char HeadersImageKindIs64Bytes[sizeof(ImageKind) == 64 ? 1 : -1];
typedef char HeadersReservedAt32[offsetof(ImageKind, Reserved) == 32 ? 1 : -1];
typedef char HeadersFormatCodeAt28[offsetof(ImageKind, FormatCode) == 28 ? 1 : -1];
#ifdef HAVE_CODEC_HEADER
/* The codec's records: their pointers stay pointer-aligned, as they are with no packing set. */
typedef char HeadersOptionsAligned[offsetof(pcx_options, realloc_fn) % sizeof(void*) == 0 ? 1 : -1];
typedef char HeadersImageAligned[offsetof(pcx_image, pixels) % sizeof(void*) == 0 ? 1 : -1];
typedef char
    HeadersEncodeOptionsAligned[offsetof(pcx_encode_options, realloc_fn) % sizeof(void*) == 0 ? 1
                                                                                              : -1];
#endif
