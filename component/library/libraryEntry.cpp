// The library's load-time entry: the Windows entry point, or the shared
// object's constructor and destructor. Both run the same attach and detach.

#include "component/loadEntry.h"

// The library on the simulated machine: always natively; in the windows build
// its test build only (CP_SIMULATED_MACHINE_LIBRARY), never the product DLL.
#if !defined(_WIN32) || defined(CP_SIMULATED_MACHINE_LIBRARY)
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "sim/Machine.h"

namespace {

// A machine file that cannot be loaded leaves nothing to run against: every
// simulated call would fail without a word. Its one-line error (the file and
// what is wrong) goes to standard error once, and the host stops there with a
// failure status instead of reporting empty results. Only the simulated
// machine's build has this: the product never reads a machine file.
bool simulatedMachineLoads() {
    try {
        sim::Machine::instance();
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::fflush(stderr);
        return false;
    }
}

} // namespace
#endif

#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
#ifdef CP_SIMULATED_MACHINE_LIBRARY
        // The DLL refuses to load: the host's load fails with a status.
        if (!simulatedMachineLoads()) {
            return FALSE;
        }
#endif
        return componentEntry::processAttach() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        // A detach with a reserved pointer is the process ending.
        componentEntry::processDetach(reserved != nullptr);
        return TRUE;
    default:
        return TRUE;
    }
}
#else
namespace {

bool detached = false;

void detachOnce() {
    if (!detached) {
        detached = true;
        componentEntry::processDetach();
    }
}

// A process that exits without unloading the library runs the exit handlers,
// the library's static destructors among them, before any shared object's
// destructor: the component would then be torn down over destroyed objects.
// A handler registered after the attach runs before the destructors of
// everything the attach constructed. On unload the destructor below comes
// first and the handler finds nothing left to do.
void detachAtExit() {
    detachOnce();
}

// A shared object cannot refuse to load from its constructor; a command line
// that cannot be split leaves the engine uninitialised instead.
__attribute__((constructor)) void onLoad() {
    if (!simulatedMachineLoads()) {
        std::_Exit(EXIT_FAILURE);
    }
    componentEntry::processAttach();
    std::atexit(detachAtExit);
}

__attribute__((destructor)) void onUnload() {
    detachOnce();
}

} // namespace
#endif
