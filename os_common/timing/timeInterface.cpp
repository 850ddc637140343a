#include "os_common/timing/timeInterface.h"

#include <mutex>

namespace {

// The runtime library's local-time conversion returns a shared record.
std::mutex localTimeMutex;

} // namespace

std::int64_t TimeImpl::currentTime() const {
    const std::time_t now = std::time(nullptr);
    return now == static_cast<std::time_t>(-1) ? -1 : static_cast<std::int64_t>(now);
}

bool TimeImpl::localTime(std::int64_t calendarTime, std::tm& result) const {
    const std::time_t value = static_cast<std::time_t>(calendarTime);
    std::lock_guard<std::mutex> guard(localTimeMutex);
    const std::tm* local = std::localtime(&value);
    if (local == nullptr) {
        return false;
    }
    result = *local;
    return true;
}

const TimeInterface& timeImpl() {
    static const TimeImpl instance;
    return instance;
}
