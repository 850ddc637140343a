#pragma once

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/timing/timeInterface.h"

#include <ctime>
#include <memory>
#include <string>

// A snapshot of the local date and time, taken at construction and at every
// update.
class CommonTime {
public:
    CP_DECLARE_EXCEPTION(BadCalendarTimeException, RuntimeExceptionBase,
                         "Failed to get calendar time_t");
    CP_DECLARE_EXCEPTION(NullLocalTimeTimeException, RuntimeExceptionBase,
                         "Failed to get local time data");

    // Takes the time from the runtime library's clock.
    CommonTime();
    // Takes the time from the given clock, which must outlive this object.
    explicit CommonTime(const TimeInterface& source);
    CommonTime(const CommonTime& other);
    CommonTime& operator=(const CommonTime& other);
    virtual ~CommonTime();

    // Takes the time again. After a failure no time is held.
    void update();

    // Each -1 when no time is held.
    int getSecond() const;
    int getMinute() const;
    int getHour() const;
    int getDay() const;
    // 0 to 11.
    int getMonth() const;
    // The full year.
    int getYear() const;

    // "Dec 1 09:05:03"; "ERROR" when no time is held.
    std::string toString() const;

private:
    const TimeInterface* source;
    std::unique_ptr<std::tm> record;
};
