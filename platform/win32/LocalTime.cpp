/*
 * Converts times into the system's local forms: a calendar time into a tm record, and the current
 * moment or a 64-bit file time into text in the system default locale's format. File times pass
 * through toSystemTime and then through the locale's time or short-date format. A failed
 * conversion or format gives empty text.
 */
#include "platform/LocalTime.h"

#include "platform/win32/Wide.h"

#include <windows.h>

#include <ctime>

namespace platform {

namespace {

bool toSystemTime(LocalFileTime time, SYSTEMTIME& st) {
    FILETIME ft;
    // The low 32 bits fill the low half and the rest fill the high half; a value the system cannot
    // convert makes this return false.
    ft.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
    return FileTimeToSystemTime(&ft, &st) != 0;
}

std::u16string timeText(DWORD flags, const SYSTEMTIME& st) {
    wchar_t buf[256];
    // Flags choose the variant: no seconds, or 24-hour time with no AM/PM marker.
    int n = GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, flags, &st, nullptr, buf, 256);
    return n > 0 ? wide::u(buf) : std::u16string();
}

} // namespace

bool localTime(std::time_t calendarTime, std::tm& result) {
    // The runtime's own reentrant form: the caller's record, the system's
    // time zone.
    return localtime_s(&result, &calendarTime) == 0;
}

std::u16string currentTimeText24() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return timeText(TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT, st);
}

std::u16string shortDateText(LocalFileTime time) {
    SYSTEMTIME st;
    if (!toSystemTime(time, st))
        return std::u16string();
    wchar_t buf[256];
    int n = GetDateFormatW(LOCALE_SYSTEM_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, 256);
    return n > 0 ? wide::u(buf) : std::u16string();
}

std::u16string timeTextNoSeconds(LocalFileTime time) {
    SYSTEMTIME st;
    if (!toSystemTime(time, st))
        return std::u16string();
    return timeText(TIME_NOSECONDS, st);
}

} // namespace platform
