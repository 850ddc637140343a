#pragma once

#include <atomic>
#include <new>
#include <string>
#include <utility>

namespace platform {

// The full path of the process's executable (GetModuleFileNameW with no module
// handle), "\" separated. Empty on failure.
std::u16string processExecutablePath();

// The library is unloading and no thread of it runs any more. On the
// simulated machine a load starts from the machine file, as a new process
// would: the machine in memory is saved into its file when CP_SIM_SAVE is "1",
// then forgotten, and the next load reads that same file. Nothing to do on
// Windows.
void libraryUnloaded();

// Keeps the library that this code is built into loaded until the process
// ends, whatever unloads it later (on Windows the module is pinned, natively
// the shared object is marked never to be deleted; in a program, nothing
// changes). Called before a thread of the library may outlive the library's
// unload: the code it runs must stay mapped. Once kept, for good.
void keepLibraryLoaded();

namespace detail {
inline std::atomic<bool> libraryKept{false};
}

// Whether keepLibraryLoaded has run in this library. (Kept in the header so
// that the simulated machine, which the platform library is built on, reads
// it without linking it.)
inline bool libraryKeptLoaded() {
    return detail::libraryKept.load();
}

// A static object of the library that a thread outliving the library's
// unload may still use. It is destroyed with the library's other static
// objects, unless the library was kept loaded for such a thread: then it
// lives as long as the process (its storage is the library's own, so nothing
// of it is on the heap unless the object put it there).
template <class T> class LibraryStatic {
public:
    template <class... Arguments> explicit LibraryStatic(Arguments&&... arguments) {
        new (storage) T(std::forward<Arguments>(arguments)...);
    }
    ~LibraryStatic() {
        if (!libraryKeptLoaded()) {
            get().~T();
        }
    }
    LibraryStatic(const LibraryStatic&) = delete;
    LibraryStatic& operator=(const LibraryStatic&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage)); }
    T& operator*() { return get(); }
    T* operator->() { return &get(); }

private:
    alignas(T) unsigned char storage[sizeof(T)];
};

} // namespace platform
