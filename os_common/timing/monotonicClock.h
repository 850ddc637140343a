#pragma once

#include <cstdint>

struct MonotonicTime {
    std::uint64_t seconds;
    // The part below a second, 0 to 999,999,999.
    std::uint64_t nanoseconds;
};

// A clock for measuring intervals: never set back, unrelated to the calendar.
MonotonicTime monotonicClock();
