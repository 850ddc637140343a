#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Scheduling priority of the calling thread and priority class of the process
// (GetThreadPriority / SetThreadPriority on the current thread,
// GetPriorityClass / SetPriorityClass on the current process).

constexpr std::int32_t kThreadPriorityNormal = 0;
constexpr std::int32_t kThreadPriorityHighest = 2;
constexpr std::int32_t kThreadPriorityErrorReturn = 0x7FFFFFFF;

constexpr std::uint32_t kNormalPriorityClass = 0x20;
constexpr std::uint32_t kIdlePriorityClass = 0x40;
constexpr std::uint32_t kHighPriorityClass = 0x80;

class Priority {
public:
    virtual ~Priority() = default;
    // The calling thread's priority; kThreadPriorityErrorReturn on failure.
    virtual std::int32_t threadPriority() = 0;
    // Sets it; false with lastError on failure.
    virtual bool setThreadPriority(std::int32_t priority, std::uint32_t& lastError) = 0;
    // The process's priority class; 0 on failure.
    virtual std::uint32_t priorityClass() = 0;
    // Sets it; false with lastError on failure.
    virtual bool setPriorityClass(std::uint32_t priorityClass, std::uint32_t& lastError) = 0;
};

// The backend of this build.
Priority& systemPriority();

namespace detail {
inline std::atomic<Priority*> priorityOverride{nullptr};
}

// Puts another implementation in place of the backend (nullptr restores it)
// and returns the one it replaced. Meant for tests.
inline Priority* setPriority(Priority* replacement) {
    return detail::priorityOverride.exchange(replacement);
}

inline Priority& priority() {
    Priority* o = detail::priorityOverride.load();
    return o ? *o : systemPriority();
}

} // namespace platform
