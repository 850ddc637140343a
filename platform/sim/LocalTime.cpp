#include "platform/LocalTime.h"

#include "platform/sim/HostCalls.h"
#include "sim/LocalFileTime.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

namespace {

std::u16string ascii(const char* s) {
    std::u16string out;
    for (; *s; ++s)
        out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

} // namespace

bool localTime(std::time_t calendarTime, std::tm& result) {
    // The simulated system keeps the host's time zone.
    return simhost::localTime(calendarTime, result);
}

// The simulated system's locale writes dates as M/d/yyyy and times as
// h:mm AM/PM, or HH:mm:ss on the 24-hour clock.

std::u16string currentTimeText24() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!localTime(now, tm))
        return std::u16string();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return ascii(buf);
}

std::u16string shortDateText(LocalFileTime time) {
    auto c = sim::civilFromLocalFileTime(time);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d/%d/%d", c.month, c.day, c.year);
    return ascii(buf);
}

std::u16string timeTextNoSeconds(LocalFileTime time) {
    auto c = sim::civilFromLocalFileTime(time);
    int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d %s", hour12, c.minute, c.hour < 12 ? "AM" : "PM");
    return ascii(buf);
}

} // namespace platform
