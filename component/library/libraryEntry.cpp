// The library's load-time entry: the Windows entry point, or the shared
// object's constructor and destructor. Both run the same attach and detach.

#include "component/loadEntry.h"

#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return componentEntry::processAttach() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        componentEntry::processDetach();
        return TRUE;
    default:
        return TRUE;
    }
}
#else
namespace {

// A shared object cannot refuse to load from its constructor; a command line
// that cannot be split leaves the engine uninitialised instead.
__attribute__((constructor)) void onLoad() {
    componentEntry::processAttach();
}

__attribute__((destructor)) void onUnload() {
    componentEntry::processDetach();
}

} // namespace
#endif
