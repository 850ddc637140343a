#include "projects/ZIVOZUDIZO/operations/wearestimate.h"

#include <algorithm>
#include <string>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;

constexpr std::uint8_t kWearDeviceStatisticsLog = 0x04;
constexpr std::uint16_t kWearGeneralStatisticsPage = 0x01;
constexpr std::uint16_t kWearSolidStateStatisticsPage = 0x07;
constexpr std::size_t kWearStatisticsPageSize = 512;
constexpr std::size_t kWearPowerOnHoursAt = 16;
constexpr std::size_t kWearPercentageUsedAt = 8;

void PublishWearFigures(Core::Device& drive, double utilisation, double hours) {
    const double used = std::min(utilisation, 100.0);
    bool warn56 = false;
    if (hours > 0 && used > 0) {
        const double perDay = used / hours * 24.0;
        const double remaining = (100.0 - used) / perDay;
        warn56 = remaining <= 56.0;
        // A tiny use over many hours gives more days than 32 bits hold: the
        // count is clamped before it is converted.
        const double clamped = std::min(remaining, 4294967295.0);
        PublishTextValue(drive, PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT,
                         std::to_string(static_cast<std::uint32_t>(clamped)));
    }
    PublishTextValue(drive, PD::ATTR_NAME_EXINFO_HAS_56DAY_WARNING,
                     warn56 ? PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE
                            : PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE);
    const char* level = used >= 98.0   ? PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT
                        : used >= 95.0 ? PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT
                                       : PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE;
    PublishTextValue(drive, PD::ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING, level);
}

// A device statistics page: its header names the page in byte 2, and every
// statistic is a quadword whose top byte says whether the device supports it
// (bit 7) and whether the value is valid (bit 6).
constexpr std::size_t kWearPageNumberAt = 2;
constexpr std::uint8_t kWearStatisticSupported = 0x80;
constexpr std::uint8_t kWearStatisticValid = 0x40;

bool ReadWearStatisticsPage(ATADevice& ata, std::uint16_t page, std::uint8_t (&data)[512]) {
    ATAReadLogExt read(kWearDeviceStatisticsLog, page, 1, data, sizeof data);
    // An answer that names another page holds other statistics.
    return read.Execute(ata) && data[kWearPageNumberAt] == page;
}

// Whether the statistic at `at` has a value: supported and valid.
bool WearStatisticHasValue(const std::uint8_t (&data)[512], std::size_t at) {
    const std::uint8_t flags = data[at + 7];
    return (flags & kWearStatisticSupported) != 0 && (flags & kWearStatisticValid) != 0;
}

} // namespace

void PublishWearEstimate(double utilisation, std::uint64_t powerOnHours, Core::Device& drive) {
    if (!(utilisation > 0) || powerOnHours == 0) {
        return;
    }
    PublishWearFigures(drive, utilisation, static_cast<double>(powerOnHours));
}

void PublishWearWarnings(Core::Device& drive, double utilisation, double powerOnHours) {
    PublishWearFigures(drive, utilisation, powerOnHours);
}

std::uint32_t ReadATAPowerOnHours(ATADevice& ata) {
    std::uint8_t data[kWearStatisticsPageSize] = {};
    if (!ReadWearStatisticsPage(ata, kWearGeneralStatisticsPage, data) ||
        !WearStatisticHasValue(data, kWearPowerOnHoursAt)) {
        return 0;
    }
    return AnswerView(data, sizeof data).U32(kWearPowerOnHoursAt);
}

std::uint8_t ReadATAPercentageUsed(ATADevice& ata) {
    std::uint8_t data[kWearStatisticsPageSize] = {};
    if (!ReadWearStatisticsPage(ata, kWearSolidStateStatisticsPage, data) ||
        !WearStatisticHasValue(data, kWearPercentageUsedAt)) {
        return 0;
    }
    return std::min<std::uint8_t>(data[kWearPercentageUsedAt], 100);
}

} // namespace Operations
