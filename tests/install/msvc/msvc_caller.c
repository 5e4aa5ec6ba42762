/* An MSVC-style caller (clang in its MSVC mode, stdcall by default as /Gz makes it, linked by
 * lld-link with the installed .lib import libraries and no C runtime): saves a small 8-bit
 * bitmap block with a progress callback, describes and loads it again, asks the codec library
 * (pcx.lib) for its version when its header is installed, and exits with 0 when every step
 * gave what it should, else with the number of the step that failed. */
#include "module/module_interface.h"
#ifdef HAVE_CODEC_HEADER
#include "pcx/pcx.h"
#endif

enum { WIDTH = 7, HEIGHT = 3, ROW_BYTES = 8, HEADER_BYTES = 40, PALETTE_BYTES = 1024 };

static int32_t HOST_CALL CountLines(int32_t current, int32_t total, int32_t low, int32_t high,
                                    void* context) {
    (void)current, (void)total, (void)low, (void)high;
    ++*(int*)context;
    return 1;
}

static void Put(unsigned char* at, unsigned long value, int bytes) {
    int i;
    for (i = 0; i < bytes; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

static unsigned Run(void) {
    const FileRef file = (FileRef) "msvc-caller.pcx";
    const SIZE_T size = HEADER_BYTES + PALETTE_BYTES + ROW_BYTES * HEIGHT;
    int lines = 0;
    ProgressRecord progress;
    ImageKind kind;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    HGLOBAL loaded;
    unsigned char* bytes = (unsigned char*)GlobalLock(block);
    const unsigned char* got;
    SIZE_T i;
    if (bytes == 0) return 1;
    Put(bytes + 0, HEADER_BYTES, 4);
    Put(bytes + 4, WIDTH, 4);
    Put(bytes + 8, HEIGHT, 4);
    Put(bytes + 12, 1, 2);
    Put(bytes + 14, 8, 2);
    for (i = 0; i < 256; ++i) Put(bytes + HEADER_BYTES + 4 * i, (unsigned long)(i * 0x010101), 4);
    for (i = 0; i < ROW_BYTES * HEIGHT; ++i)
        bytes[HEADER_BYTES + PALETTE_BYTES + i] = (unsigned char)(i * 9);
    GlobalUnlock(block);

    progress.callback = CountLines;
    progress.context = &lines;
    if (_TQPcxFileSave(file, block, (ProgressTarget)&progress, 0, 0, 0) != 1) return 2;
    if (GetErrorStatus() != STATUS_OK || lines != HEIGHT) return 3;
    if (_TQPcxFileInfo(file, &kind) != 1) return 4;
    if (kind.BitCount != 8 || kind.Width != WIDTH || kind.Height != HEIGHT ||
        kind.RowBytes != ROW_BYTES)
        return 5;
    lines = 0;
    loaded = _TQPcxFileLoad(file, (ProgressTarget)&progress, 0, 0, 0);
    if (loaded == 0 || lines != HEIGHT) return 6;
    got = (const unsigned char*)GlobalLock(loaded);
    bytes = (unsigned char*)GlobalLock(block);
    for (i = 0; i < WIDTH; ++i) {
        if (got[HEADER_BYTES + PALETTE_BYTES + i] != bytes[HEADER_BYTES + PALETTE_BYTES + i])
            return 7;
    }
    GlobalUnlock(block);
    GlobalUnlock(loaded);
    if (GlobalFree(loaded) != 0) return 8;
    GlobalFree(block);
    if (_TQPcxFileInfo((FileRef) "missing.pcx", &kind) != 0 || GetErrorStatus() != STATUS_FAILED)
        return 9;
#ifdef HAVE_CODEC_HEADER
    /* The codec library through pcx.lib. */
    {
        const char* version = pcx_version();
        if (version == 0 || version[0] < '0' || version[0] > '9') return 10;
    }
#endif
    return 0;
}

void __cdecl mainCRTStartup(void) {
    ExitProcess(Run());
}
