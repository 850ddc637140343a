/*
 * Helpers that match Windows paths against the machine file's sections and turn Unix times into
 * local file times.
 */
#include "platform/sim/SimFiles.h"

#include "platform/WideText.h"
#include "platform/sim/HostCalls.h"
#include "platform/sim/Utf16Text.h"
#include "sim/LocalFileTime.h"
#include "sim/OsSection.h"

#include <ctime>

namespace platform {
namespace simfiles {

std::string comparable(const std::u16string& windowsPath) {
    return sim::Machine::instance().model<sim::OsSection>().comparable(
        platform::wideToUtf8(windowsPath));
}

const sim::FilesSection::File* fileEntry(const std::u16string& windowsPath) {
    return sim::Machine::instance().model<sim::FilesSection>().find(comparable(windowsPath));
}

// Returns 0 when the host cannot convert the time to local time.
uint64_t localFileTimeFromUnix(int64_t seconds, long nanoseconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!simhost::localTime(t, tm))
        return 0;
    // tm counts years from 1900 and months from 0, and a file time counts in 100-nanosecond units.
    // So 1,500 nanoseconds add 15.
    return sim::localFileTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec) +
           static_cast<uint64_t>(nanoseconds / 100);
}

} // namespace simfiles
} // namespace platform
