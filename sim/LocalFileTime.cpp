/*
 * Converts between civil dates and times and counts of 100 ns ticks since 1601-01-01, working in
 * day counts from 1970-01-01 shifted by kDays1601To1970. parseLocalFileTime checks the text form
 * before converting, and civilFromLocalFileTime reverses the conversion, dropping any sub-second
 * ticks.
 */
#include "sim/LocalFileTime.h"

#include <cstdio>

namespace sim {

namespace {

// Days between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kDays1601To1970 = 134774;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at a year's end.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

} // namespace

std::uint64_t localFileTime(int year, int month, int day, int hour, int minute, int second) {
    std::int64_t days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        kDays1601To1970;
    // Example: 1601-01-01T00:00:01 gives days 0 and seconds 1, so 10000000 ticks; a time before
    // 1601 clamps to 0.
    std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
}

bool parseLocalFileTime(const std::string& text, std::uint64_t& time) {
    int y, mo, d, h, mi, s;
    char tail;
    // sscanf returns 7 when a character follows the seconds, so trailing text is refused; each
    // field takes at most the digits its width allows.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) !=
            6 ||
        y < 1601 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 ||
        mi < 0 || s < 0)
        return false;
    time = localFileTime(y, mo, d, h, mi, s);
    return true;
}

CivilTime civilFromLocalFileTime(std::uint64_t time) {
    // Integer division drops sub-second ticks; the day count, rebased to 1970, goes back through
    // the inverse of daysFromCivil.
    std::int64_t seconds = static_cast<std::int64_t>(time / kTicksPerSecond);
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    CivilTime c{};
    civilFromDays(days - kDays1601To1970, c.year, c.month, c.day);
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    return c;
}

} // namespace sim
