#include "projects/ZIVOZUDIZO/operations/wearestimate.h"

#include <algorithm>
#include <string>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;

constexpr std::uint8_t kDeviceStatisticsLog = 0x04;
constexpr std::uint16_t kGeneralStatisticsPage = 0x01;
constexpr std::uint16_t kSolidStateStatisticsPage = 0x07;
constexpr std::size_t kStatisticsPageSize = 512;
constexpr std::size_t kPowerOnHoursAt = 16;
constexpr std::size_t kPercentageUsedAt = 8;

void PublishWearText(Core::Device& drive, const std::string& name, const std::string& text) {
    Core::AttributePublisher::PublishNonEmpty(
        drive, Core::Attribute(name, Core::AttributeValue(text)), false);
}

void PublishEstimate(Core::Device& drive, double utilisation, double hours, bool days) {
    const double used = std::min(utilisation, 100.0);
    bool warn56 = false;
    if (hours > 0 && used > 0) {
        const double perDay = used / hours * 24.0;
        const double remaining = (100.0 - used) / perDay;
        warn56 = remaining <= 56.0;
        if (days) {
            // A tiny use over many hours gives more days than 32 bits hold:
            // the count is clamped before it is converted.
            const double clamped = std::min(remaining, 4294967295.0);
            PublishWearText(drive, PD::ATTR_NAME_EXINFO_SSD_REMAINING_DAYS_UNTIL_WEAROUT,
                            std::to_string(static_cast<std::uint32_t>(clamped)));
        }
    }
    PublishWearText(drive, PD::ATTR_NAME_EXINFO_HAS_56DAY_WARNING,
                    warn56 ? PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_TRUE
                           : PD::ATTR_VALUE_EXINFO_HAS_56DAY_WARNING_FALSE);
    const char* level = used >= 98.0   ? PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_2PERCENT
                        : used >= 95.0 ? PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_5PERCENT
                                       : PD::ATTR_VALUE_EXINFO_HAS_UTILIZATION_WARNING_NONE;
    PublishWearText(drive, PD::ATTR_NAME_EXINFO_HAS_UTILIZATION_WARNING, level);
}

bool ReadStatisticsPage(ATADevice& ata, std::uint16_t page, std::uint8_t (&data)[512]) {
    ATAReadLogExt read(kDeviceStatisticsLog, page, 1, data, sizeof data);
    return read.Execute(ata);
}

} // namespace

void PublishWearEstimate(double utilisation, std::uint64_t powerOnHours, Core::Device& drive) {
    if (!(utilisation > 0) || powerOnHours == 0) {
        return;
    }
    PublishEstimate(drive, utilisation, static_cast<double>(powerOnHours), true);
}

void PublishWearWarnings(Core::Device& drive, double utilisation, double powerOnHours) {
    PublishEstimate(drive, utilisation, powerOnHours, true);
}

std::uint32_t ReadATAPowerOnHours(ATADevice& ata) {
    std::uint8_t data[kStatisticsPageSize] = {};
    if (!ReadStatisticsPage(ata, kGeneralStatisticsPage, data)) {
        return 0;
    }
    return AnswerView(data, sizeof data).U32(kPowerOnHoursAt);
}

std::uint8_t ReadATAPercentageUsed(ATADevice& ata) {
    std::uint8_t data[kStatisticsPageSize] = {};
    if (!ReadStatisticsPage(ata, kSolidStateStatisticsPage, data)) {
        return 0;
    }
    return std::min<std::uint8_t>(data[kPercentageUsedAt], 100);
}

} // namespace Operations
