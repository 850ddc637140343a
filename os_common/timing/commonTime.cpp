/*
 * Holds one heap copy of a local broken-down time read from a TimeInterface clock; copies
 * duplicate that record instead of sharing it, and each getter returns -1 while none is held.
 */
#include "os_common/timing/commonTime.h"

#include <cstdio>
#include <new>

namespace {

const char* monthName(int month) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A month outside 0 to 11 gives an empty name instead of reading past the table.
    return (month >= 0 && month < 12) ? names[month] : "";
}

} // namespace

CommonTime::CommonTime() : CommonTime(timeImpl()) {}

CommonTime::CommonTime(const TimeInterface& timeSource) : source(&timeSource) {
    update();
}

// A copy shares the clock but gets its own record, so updating one object leaves the other's time
// alone.
CommonTime::CommonTime(const CommonTime& other) : source(other.source) {
    if (other.record) {
        record.reset(new std::tm(*other.record));
    }
}

CommonTime& CommonTime::operator=(const CommonTime& other) {
    if (this != &other) {
        source = other.source;
        record.reset(other.record ? new std::tm(*other.record) : nullptr);
    }
    return *this;
}

CommonTime::~CommonTime() = default;

void CommonTime::update() {
    // Clearing first means a throw below leaves no time held rather than a stale one.
    record.reset();
    const std::int64_t now = source->currentTime();
    if (now == -1) {
        throw BadCalendarTimeException(__FILE__, __LINE__);
    }
    std::tm local{};
    if (!source->localTime(now, local)) {
        throw NullLocalTimeTimeException(__FILE__, __LINE__);
    }
    // A failed allocation is reported with the same exception as a failed local-time conversion.
    std::tm* copy = new (std::nothrow) std::tm(local);
    if (copy == nullptr) {
        throw NullLocalTimeTimeException(__FILE__, __LINE__);
    }
    record.reset(copy);
}

int CommonTime::getSecond() const {
    return record ? record->tm_sec : -1;
}
int CommonTime::getMinute() const {
    return record ? record->tm_min : -1;
}
int CommonTime::getHour() const {
    return record ? record->tm_hour : -1;
}
int CommonTime::getDay() const {
    return record ? record->tm_mday : -1;
}
int CommonTime::getMonth() const {
    return record ? record->tm_mon : -1;
}
int CommonTime::getYear() const {
    // tm_year counts from 1900, so a stored 124 comes back as 2024.
    return record ? record->tm_year + 1900 : -1;
}

std::string CommonTime::toString() const {
    if (!record) {
        return "ERROR";
    }
    char text[64];
    // The day is unpadded while the time fields are zero-padded to two digits; snprintf truncates
    // to the buffer.
    std::snprintf(text, sizeof text, "%s %d %02d:%02d:%02d", monthName(record->tm_mon),
                  record->tm_mday, record->tm_hour, record->tm_min, record->tm_sec);
    return text;
}
