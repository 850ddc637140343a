/*
 * Supplies process-relative milliseconds and sleeping through two atomically swappable function
 * pointers. By default they are a steady clock measured from the first ProcessStart call and a
 * real thread sleep. Clock narrows the 64-bit reading to 32 bits, and ElapsedSeconds subtracts a
 * Clock value from a fresh one. The setters exchange the current function and put the default back
 * when given null.
 */
#include "projects/COMMON/clock.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace Common {

namespace {

// Taken on first use, which the initialiser below makes the library's load,
// also when another module's initialiser asks for the time first.
std::chrono::steady_clock::time_point ProcessStart() {
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}
// Forces the start point to be taken during this file's static initialisation, unless something
// asked for it earlier.
const std::chrono::steady_clock::time_point startAtLoad = ProcessStart();

std::int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 ProcessStart())
        .count();
}

void ThreadSleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::atomic<ClockSource> clockSource{&SteadyMilliseconds};
std::atomic<SleepFunction> sleepFunction{&ThreadSleep};

} // namespace

std::int32_t Clock(std::int32_t& out) {
    const std::int64_t ms = clockSource.load()();
    // A replaced source may return a negative value or one past 2147483647 ms (about 24.8 days);
    // either yields -1.
    if (ms < 0 || ms > std::numeric_limits<std::int32_t>::max()) {
        out = -1;
    } else {
        out = static_cast<std::int32_t>(ms);
    }
    return out;
}

std::int64_t MonotonicMilliseconds() {
    return clockSource.load()();
}

double ElapsedSeconds(std::int32_t start) {
    std::int32_t now = 0;
    Clock(now);
    // The subtraction is done in 64 bits so it cannot overflow; for example, now 2500 and start
    // 1000 give 1.5 seconds.
    const float elapsed = static_cast<float>(static_cast<std::int64_t>(now) - start);
    return elapsed / 1000.0;
}

void Sleep(std::uint32_t milliseconds) {
    sleepFunction.load()(milliseconds);
}

ClockSource SetClockSource(ClockSource source) {
    // The exchange is atomic, so concurrent callers each get back a distinct previous source.
    return clockSource.exchange(source ? source : &SteadyMilliseconds);
}

SleepFunction SetSleepFunction(SleepFunction function) {
    return sleepFunction.exchange(function ? function : &ThreadSleep);
}

} // namespace Common
