// Keeping the library loaded is the same for both backends: it concerns the
// module this code is built into, not the facilities it stands in for.

#include "platform/Module.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {

void keepLibraryLoaded() {
    if (detail::libraryKept.exchange(true)) {
        return;
    }
    // Any address inside the library names it.
#ifdef _WIN32
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&keepLibraryLoaded), &module)) {
        std::fprintf(stderr, "The library could not be kept loaded (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
    }
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &info) == 0 ||
        info.dli_fname == nullptr) {
        return;
    }
    // Only a shared object already loaded under that name is marked: a
    // program is found under no name and has nothing to keep.
    void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (self != nullptr) {
        // The mark stays; the reference this call took goes.
        dlclose(self);
    }
#endif
}

} // namespace platform
