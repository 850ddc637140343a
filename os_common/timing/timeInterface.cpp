/*
 * Implements the calendar clock over std::time and the platform local-time call, and hands out one
 * shared TimeImpl kept in a function-local platform::LibraryStatic.
 */
#include "os_common/timing/timeInterface.h"

#include "platform/LocalTime.h"
#include "platform/Module.h"

std::int64_t TimeImpl::currentTime() const {
    const std::time_t now = std::time(nullptr);
    return now == static_cast<std::time_t>(-1) ? -1 : static_cast<std::int64_t>(now);
}

bool TimeImpl::localTime(std::int64_t calendarTime, std::tm& result) const {
    return platform::localTime(static_cast<std::time_t>(calendarTime), result);
}

const TimeInterface& timeImpl() {
    static platform::LibraryStatic<TimeImpl> instance;
    return *instance;
}
