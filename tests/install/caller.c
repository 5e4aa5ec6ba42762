/* A C caller of the installed module: saves a small 24-bit bitmap block as a PCX file,
 * describes and loads it again, and checks the pixels, the progress callback and the error
 * status. It is written in C89 and builds in every form a Windows or POSIX caller might use:
 * -std=c89 -pedantic, C11, -mrtd (stdcall by default: the headers' HOST_CALL keeps the entry
 * points and the callback cdecl), with -DCALLER_PACK1 under the caller's own #pragma pack(1),
 * and with NOGDI or WIN32_LEAN_AND_MEAN. The bitmap header is written byte by byte, so the
 * caller needs no GDI declarations. */
#ifdef CALLER_PACK1
#pragma pack(1)
#endif

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "module/module_interface.h"
#include "platform/windows_kernel.h"

enum { WIDTH = 5, HEIGHT = 3, ROW_BYTES = 16, HEADER_BYTES = 40 }; /* rows padded to words */

/* The records keep their layout whatever packing the caller has set. */
typedef char CallerImageKindIs64Bytes[sizeof(ImageKind) == 64 ? 1 : -1];
typedef char CallerXDpiAt4[offsetof(ImageKind, XDpi) == 4 ? 1 : -1];
typedef char CallerFormatCodeAt28[offsetof(ImageKind, FormatCode) == 28 ? 1 : -1];
typedef char CallerReservedAt32[offsetof(ImageKind, Reserved) == 32 ? 1 : -1];
#ifndef NOGDI
typedef char CallerBitmapHeaderIs40Bytes[sizeof(BITMAPINFOHEADER) == 40 ? 1 : -1];
#endif

static int32_t HOST_CALL CountLines(int32_t current, int32_t total, int32_t low, int32_t high,
                                    void* context) {
    (void)current, (void)total, (void)low, (void)high;
    ++*(int*)context;
    return 1;
}

static int Check(int ok, const char* what) {
    if (!ok) fprintf(stderr, "caller: %s\n", what);
    return ok;
}

static void Put(uint8_t* at, uint32_t value, int bytes) {
    int i;
    for (i = 0; i < bytes; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

/* A 24-bit bitmap block: BITMAPINFOHEADER's fields at their offsets, then the rows. */
static HGLOBAL MakeBlock(void) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, HEADER_BYTES + ROW_BYTES * HEIGHT);
    uint8_t* bytes = (uint8_t*)GlobalLock(block);
    int row, i;
    if (bytes == NULL) return NULL;
    Put(bytes + 0, HEADER_BYTES, 4); /* biSize */
    Put(bytes + 4, WIDTH, 4);        /* biWidth */
    Put(bytes + 8, HEIGHT, 4);       /* biHeight */
    Put(bytes + 12, 1, 2);           /* biPlanes */
    Put(bytes + 14, 24, 2);          /* biBitCount */
    Put(bytes + 20, ROW_BYTES * HEIGHT, 4);
    for (row = 0; row < HEIGHT; ++row) {
        for (i = 0; i < WIDTH * 3; ++i)
            bytes[HEADER_BYTES + row * ROW_BYTES + i] = (uint8_t)(row * 50 + i * 7);
    }
    GlobalUnlock(block);
    return block;
}

static int SamePixels(HGLOBAL loaded, HGLOBAL block) {
    const uint8_t* got = (const uint8_t*)GlobalLock(loaded);
    const uint8_t* want = (const uint8_t*)GlobalLock(block);
    int ok = got != NULL && want != NULL && got[4] == WIDTH && got[8] == HEIGHT && got[14] == 24;
    int row;
    for (row = 0; ok && row < HEIGHT; ++row) {
        ok = memcmp(got + HEADER_BYTES + row * ROW_BYTES, want + HEADER_BYTES + row * ROW_BYTES,
                    WIDTH * 3) == 0;
    }
    GlobalUnlock(block);
    GlobalUnlock(loaded);
    return ok;
}

int main(int argc, char** argv) {
    FileRef file;
    int lines = 0;
    ProgressRecord progress;
    ProgressTarget target;
    HGLOBAL block;
    HGLOBAL loaded = NULL;
    ImageKind kind;
    int ok;

    if (argc != 3) {
        fprintf(stderr, "usage: caller OUT.pcx MISSING.pcx\n");
        return 2;
    }
    file = (FileRef)argv[1];
    progress.callback = CountLines;
    progress.context = &lines;
    target = (ProgressTarget)&progress;
    block = MakeBlock();
    if (!Check(block != NULL, "no memory")) return 1;

    ok = Check(_TQPcxFileSave(file, block, target, 0, 0, 0) == 1, "save failed");
    ok = ok && Check(GetErrorStatus() == STATUS_OK, "save status not OK");
    ok = ok && Check(lines == HEIGHT, "save progress not once per line");

    memset(&kind, 0, sizeof kind);
    ok = ok && Check(_TQPcxFileInfo(file, &kind) == 1, "info failed");
    ok = ok && Check(kind.BitCount == 24 && kind.Width == WIDTH && kind.Height == HEIGHT &&
                         kind.RowBytes == ROW_BYTES && kind.ImageSize == ROW_BYTES * HEIGHT &&
                         kind.FormatCode == 19,
                     "wrong description");

    lines = 0;
    if (ok) loaded = _TQPcxFileLoad(file, target, 0, 0, 0);
    ok = ok && Check(loaded != NULL && GetErrorStatus() == STATUS_OK, "load failed");
    ok = ok && Check(lines == HEIGHT, "load progress not once per line");
    ok = ok && Check(SamePixels(loaded, block), "loaded pixels differ");
    if (loaded != NULL) ok = Check(GlobalFree(loaded) == NULL, "free failed") && ok;
    GlobalFree(block);

    ok = ok &&
         Check(_TQPcxFileInfo((FileRef)argv[2], &kind) == 0 && GetErrorStatus() == STATUS_FAILED,
               "a missing file was described");
    if (ok) printf("caller: saved, described and loaded %s\n", argv[1]);
    return ok ? 0 : 1;
}
