#pragma once

#include <cstdint>

namespace Common {

// Milliseconds since the process started, by the wall clock (time spent
// waiting counts), stored into `out` and returned; -1 when the value does not
// fit.
std::int32_t Clock(std::int32_t& out);

// Milliseconds since the process started, 64 bits wide so that it never
// runs out; from the same source as Clock.
std::int64_t MonotonicMilliseconds();

// Seconds since `start`, a value from Clock.
double ElapsedSeconds(std::int32_t start);

// Suspends the calling thread.
void Sleep(std::uint32_t milliseconds);

// Tests replace the clock and the sleep so that waits of seconds take none.
// Each setter returns the function it replaces; null restores the default.
// The functions may be called from several threads at once.
using ClockSource = std::int64_t (*)(); // milliseconds since start
using SleepFunction = void (*)(std::uint32_t milliseconds);
ClockSource SetClockSource(ClockSource source);
SleepFunction SetSleepFunction(SleepFunction function);

} // namespace Common
