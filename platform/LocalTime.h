#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// A local file time: 100-nanosecond intervals since 1601-01-01 in local time,
// as FileTimeToLocalFileTime gives it.
using LocalFileTime = uint64_t;

// The broken-down local time of a calendar time (seconds since the epoch);
// false when the system has none for it. Safe to call from any number of
// threads at once: every caller gets its own result, never a record shared
// with another caller, so nothing outside this call needs a lock around it.
bool localTime(std::time_t calendarTime, std::tm& result);

// The current local time on a 24-hour clock without a time marker, in the
// system default locale's time format (GetLocalTime and GetTimeFormatW with
// TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT). Empty on failure.
std::u16string currentTimeText24();

// The date of a local file time in the system default locale's short date
// format (GetDateFormatW, DATE_SHORTDATE). Empty on failure.
std::u16string shortDateText(LocalFileTime time);

// The time of a local file time in the system default locale's time format
// without seconds (GetTimeFormatW, TIME_NOSECONDS). Empty on failure.
std::u16string timeTextNoSeconds(LocalFileTime time);

} // namespace platform
