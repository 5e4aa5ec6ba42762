/* A stand-in for the Windows SDK's <windows.h> in the MSVC-style check (clang in its MSVC mode,
 * lld-link), which has no SDK here: the few types, calls and records the installed headers and
 * msvc_caller.c use, declared as the SDK declares them. It is not the SDK: the check shows that
 * the installed headers compile under MSVC's rules and that the .lib files link an MSVC-style
 * program, not that they agree with every SDK version's declarations. */
#ifndef PCX_MSVC_STANDIN_WINDOWS_H
#define PCX_MSVC_STANDIN_WINDOWS_H

#include <stddef.h>

#define WINAPI __stdcall
#define DECLSPEC_IMPORT __declspec(dllimport)

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef long LONG;
typedef unsigned int UINT;
typedef unsigned long ULONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef HANDLE HGLOBAL;

#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040

#ifndef NOGDI
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;
#endif

#ifdef __cplusplus
extern "C" {
#endif
DECLSPEC_IMPORT HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
DECLSPEC_IMPORT LPVOID WINAPI GlobalLock(HGLOBAL hMem);
DECLSPEC_IMPORT BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
DECLSPEC_IMPORT HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
DECLSPEC_IMPORT void WINAPI ExitProcess(UINT uExitCode);
#ifdef __cplusplus
}
#endif

#endif
