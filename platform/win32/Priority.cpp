/*
 * Exposes the calling thread's priority and the current process's priority class through the
 * Priority interface, using the Win32 calls directly. The setters store GetLastError on failure
 * and zero on success. systemPriority hands out one WindowsPriority, held in a function-local
 * LibraryStatic.
 */
#include "platform/Priority.h"
#include "platform/Module.h"

#include <windows.h>

namespace platform {

namespace {

class WindowsPriority : public Priority {
public:
    std::int32_t threadPriority() override { return GetThreadPriority(GetCurrentThread()); }
    bool setThreadPriority(std::int32_t priority, std::uint32_t& lastError) override {
        const bool ok = SetThreadPriority(GetCurrentThread(), priority) != 0;
        lastError = ok ? 0 : GetLastError();
        return ok;
    }
    std::uint32_t priorityClass() override { return GetPriorityClass(GetCurrentProcess()); }
    bool setPriorityClass(std::uint32_t value, std::uint32_t& lastError) override {
        const bool ok = SetPriorityClass(GetCurrentProcess(), value) != 0;
        lastError = ok ? 0 : GetLastError();
        return ok;
    }
};

} // namespace

Priority& systemPriority() {
    static platform::LibraryStatic<WindowsPriority> priority;
    return *priority;
}

} // namespace platform
