/*
 * Splits the steady clock's reading into whole seconds and leftover nanoseconds.
 */
#include "os_common/timing/monotonicClock.h"

#include <chrono>

MonotonicTime monotonicClock() {
    using Clock = std::chrono::steady_clock;
    const auto sinceStart = Clock::now().time_since_epoch();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(sinceStart);
    // Subtracting the whole seconds keeps this below one billion: 5.25 s gives 5 and 250000000.
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceStart - whole);
    MonotonicTime result;
    result.seconds = static_cast<std::uint64_t>(whole.count());
    result.nanoseconds = static_cast<std::uint64_t>(rest.count());
    return result;
}
