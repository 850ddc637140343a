/*
 * Checks that CommonTime, built over a replaceable TimeInterface, formats a calendar moment and
 * exposes its fields, that a failed clock read leaves it in an error state until a later good
 * update, and that the monotonic clock never steps back. FixedTime lets each test pick the moment
 * or force either read to fail.
 */
#include "os_common/timing/commonTime.h"
#include "os_common/timing/monotonicClock.h"

#include <gtest/gtest.h>

namespace {

// A clock that reads a chosen moment, or fails as asked.
class FixedTime : public TimeInterface {
public:
    // -1 is the failure signal for the calendar read; the 1000 is otherwise unused, because
    // localTime hands back `moment` whatever value it is given.
    std::int64_t currentTime() const override { return calendarFails ? -1 : 1000; }
    bool localTime(std::int64_t, std::tm& result) const override {
        if (localFails) {
            return false;
        }
        result = moment;
        return true;
    }
    std::tm moment{};
    bool calendarFails = false;
    bool localFails = false;
};

// Only the year is shifted, by 1900 as std::tm needs; the month is stored as given, so months are
// zero-based and at(2024, 0, 5, ...) means Jan 5.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(CommonTime, PrintsMonthDayAndTwoDigitTime) {
    struct Case {
        std::tm moment;
        const char* text;
    };
    // A one-digit day prints unpadded, while hour, minute and second always take two digits; Feb
    // 29 works because 2024 is a leap year.
    const Case cases[] = {
        {at(2024, 0, 5, 9, 3, 7), "Jan 5 09:03:07"},
        {at(2023, 11, 23, 23, 59, 0), "Dec 23 23:59:00"},
        {at(2024, 1, 29, 0, 0, 0), "Feb 29 00:00:00"},
    };
    FixedTime clock;
    for (const Case& c : cases) {
        clock.moment = c.moment;
        CommonTime time(clock);
        EXPECT_EQ(c.text, time.toString());
    }
    clock.moment = at(2024, 2, 5, 9, 7, 3);
    CommonTime time(clock);
    // The year comes back whole (tm_year 124 + 1900), but the month comes back as stored: tm_mon 2
    // reads as 2.
    EXPECT_EQ(2024, time.getYear());
    EXPECT_EQ(2, time.getMonth());
    EXPECT_EQ(5, time.getDay());
    EXPECT_EQ(9, time.getHour());
    EXPECT_EQ(7, time.getMinute());
    EXPECT_EQ(3, time.getSecond());
}

TEST(CommonTime, AFailedUpdateLeavesNoTime) {
    FixedTime clock;
    clock.moment = at(2024, 0, 5, 9, 3, 7);
    CommonTime time(clock);
    clock.calendarFails = true;
    try {
        time.update();
        FAIL();
    } catch (const CommonTime::BadCalendarTimeException& e) {
        EXPECT_STREQ("Failed to get calendar time_t", e.what());
    }
    // The failed update wiped the earlier good moment: every getter now gives -1 and the text is
    // "ERROR".
    EXPECT_EQ("ERROR", time.toString());
    for (int value : {time.getSecond(), time.getMinute(), time.getHour(), time.getDay(),
                      time.getMonth(), time.getYear()}) {
        EXPECT_EQ(-1, value);
    }
    clock.calendarFails = false;
    clock.localFails = true;
    EXPECT_THROW(time.update(), CommonTime::NullLocalTimeTimeException);
    EXPECT_EQ("ERROR", time.toString());
    clock.localFails = false;
    // With both reads working again, one update restores the full moment.
    time.update();
    EXPECT_EQ("Jan 5 09:03:07", time.toString());
}

TEST(CommonTime, ReadsTheRuntimeClock) {
    CommonTime now;
    EXPECT_GE(now.getYear(), 2020);
    EXPECT_NE("ERROR", now.toString());
}

TEST(MonotonicClock, NeverGoesBackAndKeepsNanosecondsBelowASecond) {
    MonotonicTime previous = monotonicClock();
    for (int i = 0; i < 1000; ++i) {
        const MonotonicTime now = monotonicClock();
        EXPECT_LT(now.nanoseconds, 1000000000u);
        // Seconds are compared first and nanoseconds only on equal seconds, so a wrap such as (5,
        // 999999999) to (6, 0) counts as moving forward.
        EXPECT_TRUE(now.seconds > previous.seconds ||
                    (now.seconds == previous.seconds && now.nanoseconds >= previous.nanoseconds));
        previous = now;
    }
}

} // namespace
