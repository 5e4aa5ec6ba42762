/* A C caller of the installed module: saves a small 24-bit bitmap block as a PCX file,
 * describes and loads it again, and checks the pixels and the error status. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "module/module_interface.h"
#include "platform/windows_kernel.h"

enum { WIDTH = 5, HEIGHT = 3, ROW_BYTES = 16 }; /* 5 x 3 bytes, padded to whole words */

static int32_t Quiet(int32_t current, int32_t total, int32_t low, int32_t high, void* context) {
    (void)current, (void)total, (void)low, (void)high;
    ++*(int*)context;
    return 1;
}

static int Check(int ok, const char* what) {
    if (!ok) fprintf(stderr, "caller: %s\n", what);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: caller OUT.pcx MISSING.pcx\n");
        return 2;
    }
    const FileRef file = (FileRef)argv[1];
    int lines = 0;
    ProgressRecord progress = {Quiet, &lines};
    const ProgressTarget target = (ProgressTarget)&progress;

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + ROW_BYTES * HEIGHT);
    uint8_t* bytes = (uint8_t*)GlobalLock(block);
    if (!Check(bytes != NULL, "no memory")) return 1;
    BITMAPINFOHEADER header;
    memset(&header, 0, sizeof header);
    header.biSize = 40;
    header.biWidth = WIDTH;
    header.biHeight = HEIGHT;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biSizeImage = ROW_BYTES * HEIGHT;
    memcpy(bytes, &header, sizeof header);
    for (int row = 0; row < HEIGHT; ++row) {
        for (int i = 0; i < WIDTH * 3; ++i)
            bytes[40 + row * ROW_BYTES + i] = (uint8_t)(row * 50 + i * 7);
    }
    GlobalUnlock(block);

    int ok = Check(_TQPcxFileSave(file, block, target, 0, 0, 0) == 1, "save failed");
    ok = ok && Check(GetErrorStatus() == STATUS_OK, "save status not OK");
    ok = ok && Check(lines == HEIGHT, "save progress not once per line");

    ImageKind kind;
    memset(&kind, 0, sizeof kind);
    ok = ok && Check(_TQPcxFileInfo(file, &kind) == 1, "info failed");
    ok = ok && Check(kind.BitCount == 24 && kind.Width == WIDTH && kind.Height == HEIGHT &&
                         kind.RowBytes == ROW_BYTES && kind.FormatCode == 19,
                     "wrong description");

    HGLOBAL loaded = ok ? _TQPcxFileLoad(file, target, 0, 0, 0) : NULL;
    ok = ok && Check(loaded != NULL && GetErrorStatus() == STATUS_OK, "load failed");
    if (ok) {
        const uint8_t* got = (const uint8_t*)GlobalLock(loaded);
        const uint8_t* want = (const uint8_t*)GlobalLock(block);
        const BITMAPINFOHEADER* h = (const BITMAPINFOHEADER*)(const void*)got;
        ok = Check(h->biWidth == WIDTH && h->biHeight == HEIGHT && h->biBitCount == 24,
                   "loaded header differs");
        for (int row = 0; ok && row < HEIGHT; ++row) {
            ok = Check(
                memcmp(got + 40 + row * ROW_BYTES, want + 40 + row * ROW_BYTES, WIDTH * 3) == 0,
                "loaded pixels differ");
        }
        GlobalUnlock(block);
        GlobalUnlock(loaded);
    }
    if (loaded != NULL) ok = Check(GlobalFree(loaded) == NULL, "free failed") && ok;
    GlobalFree(block);

    ok = ok &&
         Check(_TQPcxFileInfo((FileRef)argv[2], &kind) == 0 && GetErrorStatus() == STATUS_FAILED,
               "a missing file was described");
    if (ok) printf("caller: saved, described and loaded %s\n", argv[1]);
    return ok ? 0 : 1;
}
