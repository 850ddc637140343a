/*
 * Reads SSD health and wear details for physical drives and publishes them as drive attributes.
 * These cover supported log pages, utilisation, power-on hours, temperature, power cycles and the
 * wearout trip. Each visit picks a path by the interface attribute or an NVMe parent adapter. The
 * NVMe path tries the drive's SMART health log, then a system health-log query, then SCSI log
 * pages. The SCSI path works from a supported-page bitmap, and the ATA path from the log
 * directory; each path publishes only what its reads return, and every visit returns success.
 */
#include "projects/ZIVOZUDIZO/operations/readextendedinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/windowsnvme.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/publishnonempty.h"
#include "projects/ZIVOZUDIZO/operations/wearestimate.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace NR = Interface::ZivozudIzo::NonRavelinPhysicalDrive;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace QM = Interface::QUORMod;

constexpr std::size_t kExInfoHealthLogSize = 512;
constexpr std::size_t kExInfoAtaPageSize = 512;
// Each entry takes three characters, so at most 333 codes fit: 333 entries make 999 characters and
// the next would reach 1002.
constexpr std::size_t kExInfoLogListLimit = 1000;
constexpr std::uint8_t kExInfoPageWearLevel = 0x36;
constexpr std::uint8_t kExInfoPageSolidStateMedia = 0x11;
constexpr std::uint8_t kExInfoPageBackgroundScan = 0x15;
constexpr std::uint8_t kExInfoPageInformationalExceptions = 0x2F;
constexpr std::uint8_t kExInfoAtaDeviceStatistics = 0x04;
constexpr std::uint8_t kExInfoAtaWearLevel = 0xB6;
constexpr std::uint32_t kExInfoUncachedTimeout = 15;

// "%f" gives six decimals, so 12.34 becomes "12.340000".
std::string ExInfoSixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::string ExInfoText(const Core::Device& device, const std::string& name) {
    return device.HasAttribute(name) ? device.GetAttribute(name) : std::string();
}

// Big-endian: bytes 01 2C give 300.
std::uint16_t ExInfoBig16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t ExInfoBig32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// "%02x " per present code, the text kept within its limit.
void SetExInfoLogPageList(Core::Device& drive, const std::function<bool(unsigned)>& present) {
    std::string list;
    // Codes are listed in ascending order; listing stops at the first one that no longer fits
    // instead of skipping it.
    for (unsigned code = 0; code < 256; ++code) {
        if (!present(code)) {
            continue;
        }
        char entry[8];
        std::snprintf(entry, sizeof entry, "%02x ", code);
        if (list.size() + 3 > kExInfoLogListLimit) {
            break;
        }
        list += entry;
    }
    Core::AttributeSubscriber::SetStringAttribute(
        drive, PD::ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST, list);
}

bool ExInfoPageListed(const std::uint8_t* bitmap, unsigned code) {
    // Code n is bit n % 8 of byte n / 8, lowest bit first; 0x2F, that is 47, is bit 7 of byte 5.
    return (bitmap[code / 8] >> (code % 8) & 1u) != 0;
}

void PublishExInfoHealthLog(Core::Device& drive, const std::uint8_t* log) {
    const AnswerView h(log, kExInfoHealthLogSize);
    // A drive already known as a 4K NVMe drive keeps that: its flash path
    // depends on the block size, which the health log does not tell.
    if (ExInfoText(drive, PD::ATTR_NAME_INTERFACE) != PD::ATTR_VALUE_INTERFACE_NVME_SSD_4K)
        PublishTextValue(drive, PD::ATTR_NAME_INTERFACE, PD::ATTR_VALUE_INTERFACE_NVME_SSD);
    PublishTextValue(drive, PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_NVME);
    PublishTextValue(drive, PD::ATTR_NAME_MEDIA_TYPE, PD::ATTR_VALUE_MEDIA_TYPE_SSD);
    PublishTextValue(drive, PD::ATTR_NAME_EXINFO_SUPPORTED, PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE);
    // Any of the five low warning bits marks predictive failure; each bit is also published on its
    // own.
    const std::uint8_t warning = h.U8(0);
    PublishTextValue(drive, PD::ATTR_NAME_STATUS,
                     (warning & 0x1F) != 0 ? PD::ATTR_VALUE_STATUS_PREDICTIVE_FAILURE
                                           : PD::ATTR_VALUE_STATUS_OK);
    PublishYesNo(drive, NR::ATTR_NAME_WARNING_AVAILABLE_SPARE_SPACE_BELOW_THRESHOLD,
                 warning & 0x01);
    PublishYesNo(drive, NR::ATTR_NAME_WARNING_TEMPERATURE_EXCEEDED_CRITICAL_THRESHOLD,
                 warning & 0x02);
    PublishYesNo(drive, NR::ATTR_NAME_WARNING_DEVICE_RELIABILITY_DEGRADED, warning & 0x04);
    PublishYesNo(drive, NR::ATTR_NAME_WARNING_MEDIA_IN_READ_ONLY_MODE, warning & 0x08);
    PublishYesNo(drive, NR::ATTR_NAME_WARNING_VOLATILE_MEMORY_BACKUP_DEVICE_FAILED, warning & 0x10);
    // Kelvin; a drive that reports no temperature (0) must not show 65263.
    const std::uint16_t kelvin = h.U16(1);
    // 310 K is published as 37.
    if (kelvin > 273) {
        PublishTextValue(drive, PD::ATTR_NAME_CURRENT_TEMPERATURE, std::to_string(kelvin - 273));
    }
    const std::uint8_t used = h.U8(5);
    const std::uint64_t hours = h.U64(128);
    PublishTextValue(drive, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, std::to_string(used));
    PublishTextValue(drive, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
    // The wearout trip needs both the reliability-degraded bit and usage of at least 100 percent.
    // Warning 0x04 with 99 percent still publishes wear warnings and no trip.
    if ((warning & 0x04) != 0 && used >= 100) {
        PublishTextValue(drive, PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT,
                         PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_TRUE);
    } else {
        PublishWearWarnings(drive, used, static_cast<double>(hours));
        PublishTextValue(drive, PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT,
                         PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE);
    }
}

bool IsExInfoNVMeInterface(std::string_view it) {
    // The NVMe HDD interfaces count as well, so the filter admits them and a visit reads them by
    // the NVMe path.
    return it == PD::ATTR_VALUE_INTERFACE_NVME_HDD || it == PD::ATTR_VALUE_INTERFACE_NVME_HDD_4K ||
           it == PD::ATTR_VALUE_INTERFACE_NVME_SSD || it == PD::ATTR_VALUE_INTERFACE_NVME_SSD_4K;
}

class ReadExtendedInfoFilter : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
        static const std::string kNotApplicable(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        Core::FilterReturn result;
        // Read in place: the filter runs for every device in every pass.
        const Core::AttributeValue* value =
            device ? device->FindAttribute(PD::ATTR_NAME_INTERFACE) : nullptr;
        std::string rendered;
        const std::string_view it = value ? value->TextView(rendered) : std::string_view();
        // Admits SAS SSD, SATA SSD at either block size and every NVMe interface; any other
        // interface text, or none, is marked not applicable.
        if (it == PD::ATTR_VALUE_INTERFACE_SAS_SSD || it == PD::ATTR_VALUE_INTERFACE_SATA_SSD ||
            it == PD::ATTR_VALUE_INTERFACE_SATA_SSD_4K || IsExInfoNVMeInterface(it)) {
            return result;
        }
        result.SetUnavailableReason(kNotApplicable);
        return result;
    }
};

} // namespace

ReadExtendedInfo::ReadExtendedInfo() : Core::DeviceOperation(7) {}

ReadExtendedInfo::~ReadExtendedInfo() = default;

bool ReadExtendedInfo::QuerySystemHealthLog(const std::string& path, std::uint8_t* log) {
    // Reads the health log for the given device path; on failure the caller's buffer is untouched.
    Interface::SysMod::NvmeDataBuffer buffer(kExInfoHealthLogSize);
    if (!buffer.ReadHealthLog(path)) {
        return false;
    }
    // At most 512 bytes are copied; when the system buffer is smaller, the rest of the caller's
    // zeroed log stays zero.
    std::memcpy(log, buffer.Data(), std::min(buffer.Capacity(), kExInfoHealthLogSize));
    return true;
}

void ReadExtendedInfo::ReadNVMeExtendedInfo(Core::Device& drive, NVMEDevice& nvme, SCSIDevice& scsi,
                                            const NvmeHealthLogQuery& query,
                                            Core::Device* parentController) {
    NVMEGetSmartHealthLog getLog;
    const bool got = getLog.Execute(nvme);
    // This is published false when the direct log fails. A later health-log success republishes it
    // true through PublishExInfoHealthLog, while the SCSI fallback leaves it false.
    PublishYesNo(drive, PD::ATTR_NAME_EXINFO_SUPPORTED, got);
    if (got) {
        PublishExInfoHealthLog(drive, getLog.GetBuffer().Bytes());
        return;
    }
    std::uint8_t log[kExInfoHealthLogSize] = {};
    // The query is optional, and a null one goes straight to the SCSI fallback. The path passed is
    // the drive's device node name attribute, empty when absent.
    if (query && query(ExInfoText(drive, HB::ATTR_NAME_DEVICE_NODE_NAME), log)) {
        PublishExInfoHealthLog(drive, log);
        return;
    }
    std::uint8_t pages[32] = {};
    // The SCSI fallback reads a 32-byte bitmap of supported log pages, past the cache.
    ReadNVMESupportedLogPages supported(pages);
    supported.SetBypassCache(true);
    supported.SetTimeout(kExInfoUncachedTimeout);
    if (!supported.Execute(scsi)) {
        return;
    }
    // The map holds 256 codes; nothing lies beyond it.
    SetExInfoLogPageList(drive, [&](unsigned code) { return ExInfoPageListed(pages, code); });
    // Without the informational-exceptions page, the fallback ends after publishing the page list.
    if (!ExInfoPageListed(pages, kExInfoPageInformationalExceptions)) {
        return;
    }
    std::uint8_t smart[16] = {};
    ReadWLLSmartPageParam0 param0(smart);
    param0.SetBypassCache(true);
    param0.SetTimeout(kExInfoUncachedTimeout);
    if (!param0.Execute(scsi)) {
        return;
    }
    // The parent is marked as read through the SCSI fallback only once that page has been read.
    if (parentController != nullptr) {
        PublishTextValue(*parentController, HB::ATTR_NAME_NVME_DATA_EXTRACTION_METHOD,
                         HB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_SCSI_FALLBACK);
    }
    // Byte 10 is taken as degrees; 0 and 255 are not published.
    if (smart[10] >= 1 && smart[10] <= 254) {
        PublishTextValue(drive, PD::ATTR_NAME_CURRENT_TEMPERATURE, std::to_string(smart[10]));
    }
}

void ReadExtendedInfo::ReadSCSIExtendedInfo(Core::Device& drive, SCSIDevice& scsi) {
    std::uint8_t pages[32] = {};
    ReadSupportedLogPages supported(pages);
    supported.SetBypassCache(true);
    supported.SetTimeout(kExInfoUncachedTimeout);
    if (!supported.Execute(scsi)) {
        return;
    }
    SetExInfoLogPageList(drive, [&](unsigned code) { return ExInfoPageListed(pages, code); });
    bool usage = false;
    double utilisation = 0;
    std::uint32_t hours = 0;
    // The wear-level page is preferred. Only when it is not listed are the solid-state media and
    // background scan pages tried, and both must be listed.
    if (ExInfoPageListed(pages, kExInfoPageWearLevel)) {
        std::uint8_t wll[260] = {};
        ReadWLLPage page(wll);
        page.SetBypassCache(true);
        page.SetTimeout(kExInfoUncachedTimeout);
        if (page.Execute(scsi)) {
            // Hours sit big-endian at 18, and utilisation at 26 is in hundredths, so 1234 gives
            // 12.34. The log counts as full when bytes 28 and 29 are both 0xFF.
            hours = ExInfoBig16(wll + 18);
            utilisation = ExInfoBig16(wll + 26) / 100.0;
            PublishTextValue(drive, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
            PublishTextValue(drive, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION,
                             ExInfoSixDecimals(utilisation));
            PublishYesNo(drive, PD::ATTR_NAME_EXINFO_LOG_FULL, ExInfoBig16(wll + 28) == 0xFFFF);
            usage = true;
        }
    } else if (ExInfoPageListed(pages, kExInfoPageSolidStateMedia) &&
               ExInfoPageListed(pages, kExInfoPageBackgroundScan)) {
        std::uint8_t media[12] = {};
        // These two page reads are not set to bypass the cache or given the uncached timeout,
        // unlike the other reads here.
        ReadSSMLogPage mediaPage(media);
        if (mediaPage.Execute(scsi)) {
            // Byte 11 is capped at 100 percent, so 150 is published as "100.000000".
            utilisation = std::min<std::uint8_t>(media[11], 100);
            PublishTextValue(drive, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION,
                             ExInfoSixDecimals(utilisation));
            usage = true;
        }
        std::uint8_t scan[20] = {};
        ReadPDLogPage scanPage(scan);
        if (scanPage.Execute(scsi)) {
            // Host order after the command; the hours are kept whole.
            std::uint32_t minutes = 0;
            std::memcpy(&minutes, scan + 8, sizeof minutes);
            // 150 minutes give 2 hours.
            hours = minutes / 60u;
            PublishTextValue(drive, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
        }
    }
    // Supported means only that a utilisation was read; hours may still be 0 when only the media
    // page answered.
    PublishYesNo(drive, PD::ATTR_NAME_EXINFO_SUPPORTED, usage);
    bool trip = false;
    if (ExInfoPageListed(pages, kExInfoPageInformationalExceptions)) {
        std::uint8_t smart[16] = {};
        ReadWLLSmartPageParam0 param0(smart);
        param0.SetBypassCache(true);
        param0.SetTimeout(kExInfoUncachedTimeout);
        if (param0.Execute(scsi)) {
            // The trip is set only when bytes 8 and 9 hold exactly this pair; a failed read
            // publishes no trip attribute at all.
            trip = smart[8] == 0x5D && smart[9] == 0x73;
            PublishYesNo(drive, PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT, trip);
        }
        std::uint8_t cycles[12] = {};
        ReadWLLSmartPageParam4 param4(cycles);
        param4.SetBypassCache(true);
        param4.SetTimeout(kExInfoUncachedTimeout);
        if (param4.Execute(scsi)) {
            // A count, written unsigned: a high bit must not show a minus.
            PublishTextValue(drive, PD::ATTR_NAME_EXINFO_POWER_CYCLES,
                             std::to_string(ExInfoBig32(cycles + 8)));
        }
    }
    // Wear warnings need a utilisation and are skipped once the drive has tripped.
    if (usage && !trip) {
        PublishWearWarnings(drive, utilisation, hours);
    }
}

void ReadExtendedInfo::ReadATAExtendedInfo(Core::Device& drive, ATADevice& ata) {
    std::uint8_t directory[kExInfoAtaPageSize] = {};
    // Log address 0 is the log directory; the word at 2 * code holds that log's page count,
    // non-zero when the log exists.
    ATAReadLogExt readDirectory(0x00, 0, 1, directory, sizeof directory);
    if (!readDirectory.Execute(ata)) {
        return;
    }
    const AnswerView dir(directory, sizeof directory);
    SetExInfoLogPageList(drive, [&](unsigned code) { return dir.U16(2 * code) != 0; });
    bool usage = false;
    // The wear-level log is preferred; the device-statistics log is the fallback, read through the
    // helpers for hours and percentage used.
    if (dir.U16(2 * kExInfoAtaWearLevel) != 0) {
        std::uint8_t page[kExInfoAtaPageSize] = {};
        ATAReadLogExt readPage(kExInfoAtaWearLevel, 0, 1, page, sizeof page);
        if (readPage.Execute(ata)) {
            // Same layout as the SCSI wear-level page: hours at 18, utilisation at 26 in
            // hundredths, and full when 28 and 29 read 0xFFFF.
            const std::uint16_t hours = ExInfoBig16(page + 18);
            const double utilisation = ExInfoBig16(page + 26) / 100.0;
            PublishTextValue(drive, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
            PublishTextValue(drive, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION,
                             ExInfoSixDecimals(utilisation));
            PublishWearEstimate(utilisation, hours, drive);
            PublishYesNo(drive, PD::ATTR_NAME_EXINFO_LOG_FULL, ExInfoBig16(page + 28) == 0xFFFF);
            usage = true;
        }
    } else if (dir.U16(2 * kExInfoAtaDeviceStatistics) != 0) {
        const std::uint32_t hours = ReadATAPowerOnHours(ata);
        const std::uint8_t used = ReadATAPercentageUsed(ata);
        PublishTextValue(drive, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
        PublishTextValue(drive, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, std::to_string(used));
        PublishWearEstimate(used, hours, drive);
        usage = true;
    }
    // Supported means a wear-level or statistics log was found; no wearout trip is read on this
    // path.
    PublishYesNo(drive, PD::ATTR_NAME_EXINFO_SUPPORTED, usage);
}

Core::OperationReturn ReadExtendedInfo::visit(Schema::PhysicalDrive& device) {
    const std::string it = ExInfoText(device, PD::ATTR_NAME_INTERFACE);
    // Only the SAS SSD and SATA SSD interfaces are read here, with the drive itself serving as
    // both attribute holder and command target; anything else publishes nothing.
    if (it == PD::ATTR_VALUE_INTERFACE_SAS_SSD) {
        ReadSCSIExtendedInfo(device, device);
    } else if (it == PD::ATTR_VALUE_INTERFACE_SATA_SSD) {
        ReadATAExtendedInfo(device, device);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

Core::OperationReturn ReadExtendedInfo::visit(Schema::NonRavelinPhysicalDrive& device) {
    const std::string it = ExInfoText(device, PD::ATTR_NAME_INTERFACE);
    // The parent is looked up once and serves both the path choice and the
    // NVMe fallback's mark.
    Common::shared_ptr<Core::Device> parent = FindParentController(device.GetSharedThis());
    // A parent reporting the NVMe adapter type sends the drive down the NVMe path, whatever its
    // interface text.
    const bool nvmeAdapter = parent && ExInfoText(*parent, HB::ATTR_NAME_ADAPTER_TYPE) ==
                                           HB::ATTR_VALUE_ADAPTER_TYPE_NVME;
    if (IsExInfoNVMeInterface(it) || nvmeAdapter) {
        // The drive is passed as attribute holder, NVMe target and SCSI target, and the health-log
        // query is the system one.
        ReadNVMeExtendedInfo(device, device, device, &ReadExtendedInfo::QuerySystemHealthLog,
                             parent.get());
    } else if (it == PD::ATTR_VALUE_INTERFACE_SAS || it == PD::ATTR_VALUE_INTERFACE_SAS_SSD) {
        // Plain and SSD SAS both take the SCSI path; the branch below likewise sends plain and SSD
        // SATA to the ATA path.
        ReadSCSIExtendedInfo(device, device);
    } else if (it == PD::ATTR_VALUE_INTERFACE_SATA || it == PD::ATTR_VALUE_INTERFACE_SATA_SSD) {
        ReadATAExtendedInfo(device, device);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

std::string ReadExtendedInfo::GetOperationName() {
    return Interface::ZivozudIzo::PhysicalDrive::OPERATION_READ_EXTENDED_INFO;
}

int ReadExtendedInfo::GetCategory() {
    return CATEGORY_READ;
}

Common::shared_ptr<Core::Filter> ReadExtendedInfo::pFilterImpl() {
    return Common::shared_ptr<Core::Filter>(new ReadExtendedInfoFilter());
}

} // namespace Operations
