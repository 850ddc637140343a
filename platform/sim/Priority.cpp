#include "platform/Priority.h"

#include "platform/Module.h"
#include "sim/ComputerSection.h"

#include <mutex>

namespace platform {

namespace {

// A Windows error the machine file's "computer" section sets for a change.
std::uint32_t configuredError(std::uint32_t sim::ComputerSection::*field) {
    return sim::Machine::instance().model<sim::ComputerSection>().*field;
}

// Priorities kept in memory: per thread, and one class for the process.
class SimPriority : public Priority {
public:
    std::int32_t threadPriority() override { return current; }

    bool setThreadPriority(std::int32_t priority, std::uint32_t& lastError) override {
        lastError = configuredError(&sim::ComputerSection::setThreadPriorityError);
        if (lastError)
            return false;
        current = priority;
        return true;
    }

    std::uint32_t priorityClass() override { return processClass.load(); }

    bool setPriorityClass(std::uint32_t value, std::uint32_t& lastError) override {
        lastError = configuredError(&sim::ComputerSection::setPriorityClassError);
        if (lastError)
            return false;
        processClass = value;
        return true;
    }

private:
    static thread_local std::int32_t current;
    std::atomic<std::uint32_t> processClass{kNormalPriorityClass};
};

thread_local std::int32_t SimPriority::current = kThreadPriorityNormal;

} // namespace

Priority& systemPriority() {
    static platform::LibraryStatic<SimPriority> priority;
    return *priority;
}

} // namespace platform
