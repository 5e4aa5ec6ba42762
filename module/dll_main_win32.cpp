// The module's DLL entry point. Process and thread attach and detach are all accepted; the
// module keeps no state of its own for any of them.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}
