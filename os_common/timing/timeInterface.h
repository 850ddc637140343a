#pragma once

#include <cstdint>
#include <ctime>

// The calendar clock and the local-time conversion, behind an interface so
// that a caller can be given a fixed or failing clock.
class TimeInterface {
public:
    virtual ~TimeInterface() = default;
    // Seconds since the epoch; -1 when the clock cannot be read.
    virtual std::int64_t currentTime() const = 0;
    // The broken-down local time of a calendar time; false when there is none.
    virtual bool localTime(std::int64_t calendarTime, std::tm& result) const = 0;
};

// The runtime library's clock.
class TimeImpl : public TimeInterface {
public:
    std::int64_t currentTime() const override;
    bool localTime(std::int64_t calendarTime, std::tm& result) const override;
};

// The process-wide instance.
const TimeInterface& timeImpl();
