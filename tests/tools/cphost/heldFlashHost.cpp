// A host that loads the component library's test build, lets the flash pool
// give up on a flash whose device call it holds, and then lets the call
// return after the library is gone from its point of view. The environment
// says how, as the component reads the command line:
//   CPHOST_HELD=unload  unloads the library, then releases the call
//   CPHOST_HELD=exit    exits with the library loaded and releases the call
//                       from its own exit handler, which runs after the
//                       library's exit handlers and static destructors
//                       (natively only: on Windows the process's other
//                       threads are ended before any library is detached)
//   CPHOST_HELD=reload  unloads the library, puts the machine file named by
//                       CPHOST_SECOND_MACHINE (another command line) in
//                       place of CP_SIM_MACHINE's, loads the library again
//                       and runs Install ("second Install: ..."), then
//                       releases the call; once the thread has ended, runs
//                       Install once more ("third Install: ...")
// Either way the released thread logs, reads its device and resumes its
// controller, all in library code, and the host waits for it to end. The
// library is named by CPHOST_LIBRARY.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../../fixtures/heldFlashEntry.h"

#ifdef _WIN32
#include <windows.h>
using char16 = wchar_t;
#else
#include <dlfcn.h>
using char16 = char16_t;
#endif

namespace {

using InstallFn = std::int32_t (*)(std::uint32_t, std::uintptr_t, char16*, std::uint32_t,
                                   const char16*);

// A latch with a limit, so that a broken run fails instead of hanging.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> hold(mutex);
        isOpen = true;
        changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [this]() { return isOpen; });
    }
    bool opened() {
        std::lock_guard<std::mutex> hold(mutex);
        return isOpen;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
};

// Never destroyed: the exit handler below uses them after static
// destructors may have run.
Latch& entered = *new Latch();
Latch& release = *new Latch();
CpTestWaitForLetGoThreadsFn waitForLetGoThreads = nullptr;

void onEntered(void*) {
    entered.open();
}
void awaitRelease(void*) {
    release.wait();
}
void awaitEntered(void*) {
    entered.wait();
}

#ifdef _WIN32
using Library = HMODULE;
Library openLibrary(const char* path) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    std::vector<wchar_t> wide(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), size);
    }
    return LoadLibraryW(wide.data());
}
void* symbol(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
void closeLibrary(Library library) {
    FreeLibrary(library);
}
#else
using Library = void*;
Library openLibrary(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void* symbol(Library library, const char* name) {
    return dlsym(library, name);
}
void closeLibrary(Library library) {
    dlclose(library);
}
#endif

// Lets the held call return and waits for its thread to leave.
bool releaseAndWait() {
    release.open();
    if (waitForLetGoThreads(120000) != 1) {
        std::printf("heldFlashHost: the released thread did not end\n");
        return false;
    }
    std::printf("heldFlashHost: the released thread ended\n");
    std::fflush(stdout);
    return true;
}

// Runs Install and prints its status and message, each on a line of its own.
void installAndReport(Library library, const char* label) {
    auto install = reinterpret_cast<InstallFn>(symbol(library, "Install"));
    if (install == nullptr) {
        std::printf("heldFlashHost: no Install in the %s load\n", label);
        return;
    }
    std::vector<char16> message(4096, 0);
    const std::int32_t status = install(0, 0, message.data(), 4095, nullptr);
    std::string text;
    for (const char16* c = message.data(); *c != 0; ++c) {
        text += *c == '\r' || *c == '\n' ? ' ' : static_cast<char>(*c);
    }
    std::printf("%s Install: status %d\n%s Install message: %s\n", label, static_cast<int>(status),
                label, text.c_str());
    std::fflush(stdout);
}

void releaseAtExit() {
    std::printf("heldFlashHost: releasing the call after the library's exit handlers\n");
    if (!releaseAndWait()) {
        std::fflush(stdout);
        std::_Exit(3);
    }
}

} // namespace

int main() {
    const char* held = std::getenv("CPHOST_HELD");
    const std::string mode = held != nullptr ? held : "";
    if (mode != "unload" && mode != "exit" && mode != "reload") {
        std::fprintf(stderr, "heldFlashHost: CPHOST_HELD is not unload, exit or reload\n");
        return 2;
    }
    const char* path = std::getenv("CPHOST_LIBRARY");
    if (path == nullptr) {
        std::fprintf(stderr, "heldFlashHost: CPHOST_LIBRARY is not set\n");
        return 2;
    }
    if (mode == "exit") {
        // Registered before the library loads, so that it runs after
        // everything the library registers.
        std::atexit(releaseAtExit);
    }
    Library library = openLibrary(path);
    if (library == nullptr) {
        std::fprintf(stderr, "heldFlashHost: cannot load %s\n", path);
        return 2;
    }
    auto install = reinterpret_cast<InstallFn>(symbol(library, "Install"));
    auto holdNextFlash =
        reinterpret_cast<CpTestHoldNextFlashFn>(symbol(library, "CpTestHoldNextFlash"));
    waitForLetGoThreads =
        reinterpret_cast<CpTestWaitForLetGoThreadsFn>(symbol(library, "CpTestWaitForLetGoThreads"));
    if (install == nullptr || holdNextFlash == nullptr || waitForLetGoThreads == nullptr) {
        std::fprintf(stderr, "heldFlashHost: missing exports\n");
        return 2;
    }
    const CpHeldFlashCalls calls{nullptr, &onEntered, &awaitRelease, &awaitEntered};
    holdNextFlash(&calls);
    std::vector<char16> message(4096, 0);
    const std::int32_t status = install(0, 0, message.data(), 4095, nullptr);
    std::printf("Install: status %d\n", static_cast<int>(status));
    if (!entered.opened()) {
        std::printf("heldFlashHost: no flash was held\n");
        return 1;
    }
    std::fflush(stdout);
    if (mode == "exit") {
        std::printf("heldFlashHost: exiting with the call held\n");
        std::fflush(stdout);
        std::exit(0);
    }
    closeLibrary(library);
    std::printf("heldFlashHost: unloaded with the call held\n");
    std::fflush(stdout);
    if (mode != "reload") {
        return releaseAndWait() ? 0 : 1;
    }
    // The next load of the process, with another command line: a load that
    // reads the machine file anew takes it from there.
    const char* second = std::getenv("CPHOST_SECOND_MACHINE");
    const char* machine = std::getenv("CP_SIM_MACHINE");
    if (second == nullptr || machine == nullptr) {
        std::fprintf(stderr, "heldFlashHost: CPHOST_SECOND_MACHINE or CP_SIM_MACHINE is not set\n");
        return 2;
    }
    std::ifstream from(second, std::ios::binary);
    std::ofstream to(machine, std::ios::binary | std::ios::trunc);
    to << from.rdbuf();
    to.close();
    if (!from || !to) {
        std::fprintf(stderr, "heldFlashHost: cannot copy %s to %s\n", second, machine);
        return 2;
    }
    Library again = openLibrary(path);
    if (again == nullptr) {
        std::fprintf(stderr, "heldFlashHost: cannot load %s again\n", path);
        return 2;
    }
    waitForLetGoThreads =
        reinterpret_cast<CpTestWaitForLetGoThreadsFn>(symbol(again, "CpTestWaitForLetGoThreads"));
    if (waitForLetGoThreads == nullptr) {
        std::fprintf(stderr, "heldFlashHost: missing exports in the second load\n");
        return 2;
    }
    installAndReport(again, "second");
    const bool ended = releaseAndWait();
    installAndReport(again, "third");
    closeLibrary(again);
    return ended ? 0 : 1;
}
