// A host that loads the component library, uses it, and then exits without
// unloading it, as a process may. The library's own tear-down must still run
// over live objects.
//
// CPHOST_LIBRARY names the library; with CPHOST_INSTALL=0 only a property is
// asked for. Everything on the command line is the component's.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
    const char* path = std::getenv("CPHOST_LIBRARY");
    if (path == nullptr) {
        std::fprintf(stderr, "exitHost: CPHOST_LIBRARY is not set\n");
        return 2;
    }
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "exitHost: %s\n", dlerror());
        return 2;
    }
    using GetPropertyFn = std::int32_t (*)(std::uint32_t, void*, std::uint32_t, const char16_t*);
    using InstallFn =
        std::int32_t (*)(std::uint32_t, std::uintptr_t, char16_t*, std::uint32_t, const char16_t*);
    auto getProperty = reinterpret_cast<GetPropertyFn>(dlsym(library, "GetProperty"));
    auto install = reinterpret_cast<InstallFn>(dlsym(library, "Install"));
    if (getProperty == nullptr || install == nullptr) {
        std::fprintf(stderr, "exitHost: missing exports\n");
        return 2;
    }
    std::int32_t state = 0;
    std::printf("GetProperty: result %d\n", getProperty(5, &state, sizeof state, u"en"));
    const char* installing = std::getenv("CPHOST_INSTALL");
    if (installing == nullptr || std::strcmp(installing, "0") != 0) {
        char16_t message[1024] = {};
        std::printf("Install: status %d\n", install(0, 0, message, 1024, u"en"));
    }
    std::printf("exitHost: exiting with the library loaded\n");
    std::fflush(stdout);
    std::exit(0);
}
