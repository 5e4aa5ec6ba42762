// A C++ caller of the installed Windows module, built as C++98 and as C++11 against the
// install alone: its progress callback runs C++ code that throws, and, as the header asks,
// catches the exception itself and returns 0. That cancels the load and the save: no block,
// no output file, no file left open, the caller's block unlocked, status STATUS_CANCELLED.
// As C++11 it also throws through ModuleRelayProgress (module/progress_relay.h): the same
// cancelled calls, and the exception comes out of each call.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "module/module_interface.h"
#include "module/progress_relay.h"

namespace {

const int kWidth = 6, kHeight = 4, kRowBytes = 20, kHeaderBytes = 40;

struct Lines {
    int seen;
    int throwAt;
};

void Report(Lines& lines, int32_t line) {
    if (line == lines.throwAt) throw std::runtime_error("the caller's own failure");
    ++lines.seen;
}

int32_t HOST_CALL Catching(int32_t line, int32_t, int32_t, int32_t, void* context) {
    try {
        Report(*static_cast<Lines*>(context), line);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

bool Check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "caller: %s\n", what);
    return ok;
}

// Whether no handle is open on the file: it opens for exclusive use only then.
bool NotHeld(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool Missing(const char* path) {
    return GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;
}

HGLOBAL MakeBlock() {
    HGLOBAL block = GlobalAlloc(GHND, kHeaderBytes + kRowBytes * kHeight);
    unsigned char* bytes = static_cast<unsigned char*>(GlobalLock(block));
    if (bytes == NULL) return NULL;
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    header.biSize = kHeaderBytes;
    header.biWidth = kWidth;
    header.biHeight = kHeight;
    header.biPlanes = 1;
    header.biBitCount = 24;
    std::memcpy(bytes, &header, sizeof header);
    for (int i = 0; i < kRowBytes * kHeight; ++i) bytes[kHeaderBytes + i] = (unsigned char)i;
    GlobalUnlock(block);
    return block;
}

#if __cplusplus >= 201103L
// A load and a save through the relay, whose callable throws at line 2: each call is cancelled
// as above, and the callable's own exception comes out of it.
bool RelayedExceptionsComeOut(const char* in, const char* out, HGLOBAL block) {
    int seen = 0;
    auto report = [&](int32_t line, int32_t) {
        if (line == 2) throw std::runtime_error("relayed");
        ++seen;
        return true;
    };
    bool ok = true;
    for (int save = 0; save <= 1 && ok; ++save) {
        seen = 0;
        bool thrown = false;
        try {
            if (save) {
                ModuleRelayProgress(report, [&](ProgressTarget target) {
                    return _TQPcxFileSave((FileRef)out, block, target, 0, 0, 0);
                });
            } else {
                ModuleRelayProgress(report, [&](ProgressTarget target) {
                    return _TQPcxFileLoad((FileRef)in, target, 0, 0, 0);
                });
            }
        } catch (const std::runtime_error& e) {
            thrown = std::strcmp(e.what(), "relayed") == 0;
        }
        ok = Check(thrown, "the callable's exception did not come out of the call") &&
             Check(GetErrorStatus() == STATUS_CANCELLED, "relayed call not cancelled") &&
             Check(seen == 2, "the relayed call went on after the exception") &&
             Check(save ? Missing(out) : NotHeld(in), "the relayed call left its file");
    }
    return ok && Check((GlobalFlags(block) & GMEM_LOCKCOUNT) == 0, "the block was left locked");
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: caller IN.pcx OUT.pcx\n");
        return 2;
    }
    const FileRef in = (FileRef)argv[1];
    const FileRef out = (FileRef)argv[2];
    HGLOBAL block = MakeBlock();
    if (!Check(block != NULL, "no memory")) return 1;
    Lines lines = {0, -1};
    ProgressRecord record = {Catching, &lines};
    const ProgressTarget target = (ProgressTarget)&record;

    bool ok = Check(_TQPcxFileSave(in, block, target, 0, 0, 0) == 1, "save failed");
    ok = ok && Check(lines.seen == kHeight, "save progress not once per line");

    lines.seen = 0;
    lines.throwAt = 2;
    ok = ok && Check(_TQPcxFileLoad(in, target, 0, 0, 0) == NULL, "a cancelled load gave a block");
    ok = ok && Check(GetErrorStatus() == STATUS_CANCELLED, "load status not cancelled");
    ok = ok && Check(lines.seen == 2, "load went on after the callback's exception");
    ok = ok && Check(NotHeld(argv[1]), "the cancelled load left its file open");

    lines.seen = 0;
    ok = ok && Check(_TQPcxFileSave(out, block, target, 0, 0, 0) == 0, "a cancelled save saved");
    ok = ok && Check(GetErrorStatus() == STATUS_CANCELLED, "save status not cancelled");
    ok = ok && Check(lines.seen == 2, "save went on after the callback's exception");
    ok = ok && Check(Missing(argv[2]), "the cancelled save left its file");
    ok = ok && Check((GlobalFlags(block) & GMEM_LOCKCOUNT) == 0, "the block was left locked");
#if __cplusplus >= 201103L
    ok = ok && RelayedExceptionsComeOut(argv[1], argv[2], block);
#endif
    ok = Check(GlobalFree(block) == NULL, "free failed") && ok;
    if (ok) std::printf("caller: a callback's own exception cancelled the load and the save\n");
    return ok ? 0 : 1;
}
