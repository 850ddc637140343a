#include "projects/ZIVOZUDIZO/operations/readextendedinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "projects/COMMANDMOD/core/atacmds.h"
#include "projects/COMMANDMOD/core/scsicmds.h"
#include "projects/QUORMOD/core/attributepublisher.h"
#include "projects/QUORMOD/core/vocabulary.h"
#include "projects/SYSMOD/core/windowsnvme.h"
#include "projects/ZIVOZUDIZO/operations/answerview.h"
#include "projects/ZIVOZUDIZO/operations/operationframe.h"
#include "projects/ZIVOZUDIZO/operations/wearestimate.h"
#include "projects/ZIVOZUDIZO/schema/findparentcontroller.h"

namespace Operations {

namespace {

namespace PD = Interface::ZivozudIzo::PhysicalDrive;
namespace NR = Interface::ZivozudIzo::NonRavelinPhysicalDrive;
namespace HB = Interface::ZivozudIzo::HostBusAdapter;
namespace QM = Interface::QUORMod;

constexpr std::size_t kHealthLogSize = 512;
constexpr std::size_t kAtaLogPageSize = 512;
constexpr std::size_t kLogListLimit = 1000;
constexpr std::uint8_t kPageWearLevel = 0x36;
constexpr std::uint8_t kPageSolidStateMedia = 0x11;
constexpr std::uint8_t kPageBackgroundScan = 0x15;
constexpr std::uint8_t kPageInformationalExceptions = 0x2F;
constexpr std::uint8_t kAtaLogDeviceStatistics = 0x04;
constexpr std::uint8_t kAtaLogWearLevel = 0xB6;
constexpr std::uint32_t kCachedPageTimeout = 15;

void Put(Core::Device& drive, const std::string& name, const std::string& text) {
    Core::AttributePublisher::PublishNonEmpty(
        drive, Core::Attribute(name, Core::AttributeValue(text)), false);
}

void PutYesNo(Core::Device& drive, const std::string& name, bool on) {
    Put(drive, name, "ATTR_VALUE_" + name.substr(10) + (on ? "_TRUE" : "_FALSE"));
}

std::string Fixed6(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::string TextOf(const Core::Device& device, const std::string& name) {
    return device.HasAttribute(name) ? device.GetAttribute(name) : std::string();
}

std::uint16_t BigEndian16At(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t BigEndian32At(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// "%02x " per present code, the text kept within its limit.
void SetLogPageList(Core::Device& drive, const std::function<bool(unsigned)>& present) {
    std::string list;
    for (unsigned code = 0; code < 256; ++code) {
        if (!present(code)) {
            continue;
        }
        char entry[8];
        std::snprintf(entry, sizeof entry, "%02x ", code);
        if (list.size() + 3 > kLogListLimit) {
            break;
        }
        list += entry;
    }
    Core::AttributeSubscriber::SetStringAttribute(
        drive, PD::ATTR_NAME_EXINFO_SUPPORTED_LOG_PAGE_LIST, list);
}

bool Listed(const std::uint8_t* bitmap, unsigned code) {
    return (bitmap[code / 8] >> (code % 8) & 1u) != 0;
}

void PublishHealthFromLog(Core::Device& drive, const std::uint8_t* log) {
    const AnswerView h(log, kHealthLogSize);
    Put(drive, PD::ATTR_NAME_INTERFACE, PD::ATTR_VALUE_INTERFACE_NVME_SSD);
    Put(drive, PD::ATTR_NAME_PROTOCOL, PD::ATTR_VALUE_PROTOCOL_NVME);
    Put(drive, PD::ATTR_NAME_MEDIA_TYPE, PD::ATTR_VALUE_MEDIA_TYPE_SSD);
    Put(drive, PD::ATTR_NAME_EXINFO_SUPPORTED, PD::ATTR_VALUE_EXINFO_SUPPORTED_TRUE);
    const std::uint8_t warning = h.U8(0);
    Put(drive, PD::ATTR_NAME_STATUS,
        (warning & 0x1F) != 0 ? PD::ATTR_VALUE_STATUS_PREDICTIVE_FAILURE
                              : PD::ATTR_VALUE_STATUS_OK);
    PutYesNo(drive, NR::ATTR_NAME_WARNING_AVAILABLE_SPARE_SPACE_BELOW_THRESHOLD, warning & 0x01);
    PutYesNo(drive, NR::ATTR_NAME_WARNING_TEMPERATURE_EXCEEDED_CRITICAL_THRESHOLD, warning & 0x02);
    PutYesNo(drive, NR::ATTR_NAME_WARNING_DEVICE_RELIABILITY_DEGRADED, warning & 0x04);
    PutYesNo(drive, NR::ATTR_NAME_WARNING_MEDIA_IN_READ_ONLY_MODE, warning & 0x08);
    PutYesNo(drive, NR::ATTR_NAME_WARNING_VOLATILE_MEMORY_BACKUP_DEVICE_FAILED, warning & 0x10);
    // Kelvin; a drive that reports no temperature (0) must not show 65263.
    const std::uint16_t kelvin = h.U16(1);
    if (kelvin > 273) {
        Put(drive, PD::ATTR_NAME_CURRENT_TEMPERATURE, std::to_string(kelvin - 273));
    }
    const std::uint8_t used = h.U8(5);
    const std::uint64_t hours = h.U64(128);
    Put(drive, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, std::to_string(used));
    Put(drive, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
    if ((warning & 0x04) != 0 && used >= 100) {
        Put(drive, PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT,
            PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_TRUE);
    } else {
        PublishWearWarnings(drive, used, static_cast<double>(hours));
        Put(drive, PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT,
            PD::ATTR_VALUE_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT_FALSE);
    }
}

bool IsNVMeInterface(const std::string& it) {
    return it == PD::ATTR_VALUE_INTERFACE_NVME_HDD || it == PD::ATTR_VALUE_INTERFACE_NVME_HDD_4K ||
           it == PD::ATTR_VALUE_INTERFACE_NVME_SSD || it == PD::ATTR_VALUE_INTERFACE_NVME_SSD_4K;
}

class ReadExtendedInfoFilter : public Core::Filter {
public:
    Core::FilterReturn Evaluate(Common::shared_ptr<Core::Device> device) override {
        Core::FilterReturn result;
        const std::string it = device ? TextOf(*device, PD::ATTR_NAME_INTERFACE) : std::string();
        if (it == PD::ATTR_VALUE_INTERFACE_SAS_SSD || it == PD::ATTR_VALUE_INTERFACE_SATA_SSD ||
            it == PD::ATTR_VALUE_INTERFACE_SATA_SSD_4K || IsNVMeInterface(it)) {
            return result;
        }
        result.SetUnavailableReason(QM::ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE);
        return result;
    }
};

} // namespace

ReadExtendedInfo::ReadExtendedInfo() : Core::DeviceOperation(7) {}

ReadExtendedInfo::~ReadExtendedInfo() = default;

bool ReadExtendedInfo::QuerySystemHealthLog(const std::string& path, std::uint8_t* log) {
    Interface::SysMod::NvmeDataBuffer buffer(kHealthLogSize);
    if (!buffer.ReadHealthLog(path)) {
        return false;
    }
    std::memcpy(log, buffer.Data(), std::min(buffer.Capacity(), kHealthLogSize));
    return true;
}

void ReadExtendedInfo::ReadNVMeExtendedInfo(Core::Device& drive, NVMEDevice& nvme, SCSIDevice& scsi,
                                            const NvmeHealthLogQuery& query,
                                            Core::Device* parentController) {
    NVMEGetSmartHealthLog getLog;
    const bool got = getLog.Execute(nvme);
    PutYesNo(drive, PD::ATTR_NAME_EXINFO_SUPPORTED, got);
    if (got) {
        PublishHealthFromLog(drive, getLog.GetBuffer().Bytes());
        return;
    }
    std::uint8_t log[kHealthLogSize] = {};
    if (query && query(TextOf(drive, HB::ATTR_NAME_DEVICE_NODE_NAME), log)) {
        PublishHealthFromLog(drive, log);
        return;
    }
    std::uint8_t pages[32] = {};
    ReadNVMESupportedLogPages supported(pages);
    if (!supported.Execute(scsi)) {
        return;
    }
    // The map holds 256 codes; nothing lies beyond it.
    SetLogPageList(drive, [&](unsigned code) { return Listed(pages, code); });
    if (!Listed(pages, kPageInformationalExceptions)) {
        return;
    }
    std::uint8_t smart[16] = {};
    ReadWLLSmartPageParam0 param0(smart);
    param0.SetBypassCache(true);
    param0.SetTimeout(kCachedPageTimeout);
    if (!param0.Execute(scsi)) {
        return;
    }
    if (parentController != nullptr) {
        Put(*parentController, HB::ATTR_NAME_NVME_DATA_EXTRACTION_METHOD,
            HB::ATTR_VALUE_NVME_DATA_EXTRACTION_METHOD_SCSI_FALLBACK);
    }
    if (smart[10] >= 1 && smart[10] <= 254) {
        Put(drive, PD::ATTR_NAME_CURRENT_TEMPERATURE, std::to_string(smart[10]));
    }
}

void ReadExtendedInfo::ReadSCSIExtendedInfo(Core::Device& drive, SCSIDevice& scsi) {
    std::uint8_t pages[32] = {};
    ReadSupportedLogPages supported(pages);
    supported.SetBypassCache(true);
    supported.SetTimeout(kCachedPageTimeout);
    if (!supported.Execute(scsi)) {
        return;
    }
    SetLogPageList(drive, [&](unsigned code) { return Listed(pages, code); });
    bool usage = false;
    double utilisation = 0;
    std::uint32_t hours = 0;
    if (Listed(pages, kPageWearLevel)) {
        std::uint8_t wll[260] = {};
        ReadWLLPage page(wll);
        page.SetBypassCache(true);
        page.SetTimeout(kCachedPageTimeout);
        if (page.Execute(scsi)) {
            hours = BigEndian16At(wll + 18);
            utilisation = BigEndian16At(wll + 26) / 100.0;
            Put(drive, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
            Put(drive, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, Fixed6(utilisation));
            PutYesNo(drive, PD::ATTR_NAME_EXINFO_LOG_FULL, BigEndian16At(wll + 28) == 0xFFFF);
            usage = true;
        }
    } else if (Listed(pages, kPageSolidStateMedia) && Listed(pages, kPageBackgroundScan)) {
        std::uint8_t media[12] = {};
        ReadSSMLogPage mediaPage(media);
        if (mediaPage.Execute(scsi)) {
            utilisation = std::min<std::uint8_t>(media[11], 100);
            Put(drive, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, Fixed6(utilisation));
            usage = true;
        }
        std::uint8_t scan[20] = {};
        ReadPDLogPage scanPage(scan);
        if (scanPage.Execute(scsi)) {
            // Host order after the command; the hours are kept whole.
            std::uint32_t minutes = 0;
            std::memcpy(&minutes, scan + 8, sizeof minutes);
            hours = minutes / 60u;
            Put(drive, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
        }
    }
    PutYesNo(drive, PD::ATTR_NAME_EXINFO_SUPPORTED, usage);
    bool trip = false;
    if (Listed(pages, kPageInformationalExceptions)) {
        std::uint8_t smart[16] = {};
        ReadWLLSmartPageParam0 param0(smart);
        param0.SetBypassCache(true);
        param0.SetTimeout(kCachedPageTimeout);
        if (param0.Execute(scsi)) {
            trip = smart[8] == 0x5D && smart[9] == 0x73;
            PutYesNo(drive, PD::ATTR_NAME_EXINFO_HAS_SMART_TRIP_SSD_WEAROUT, trip);
        }
        std::uint8_t cycles[12] = {};
        ReadWLLSmartPageParam4 param4(cycles);
        param4.SetBypassCache(true);
        param4.SetTimeout(kCachedPageTimeout);
        if (param4.Execute(scsi)) {
            // A count, written unsigned: a high bit must not show a minus.
            Put(drive, PD::ATTR_NAME_EXINFO_POWER_CYCLES,
                std::to_string(BigEndian32At(cycles + 8)));
        }
    }
    if (usage && !trip) {
        PublishWearWarnings(drive, utilisation, hours);
    }
}

void ReadExtendedInfo::ReadATAExtendedInfo(Core::Device& drive, ATADevice& ata) {
    std::uint8_t directory[kAtaLogPageSize] = {};
    ATAReadLogExt readDirectory(0x00, 0, 1, directory, sizeof directory);
    if (!readDirectory.Execute(ata)) {
        return;
    }
    const AnswerView dir(directory, sizeof directory);
    SetLogPageList(drive, [&](unsigned code) { return dir.U16(2 * code) != 0; });
    bool usage = false;
    if (dir.U16(2 * kAtaLogWearLevel) != 0) {
        std::uint8_t page[kAtaLogPageSize] = {};
        ATAReadLogExt readPage(kAtaLogWearLevel, 0, 1, page, sizeof page);
        if (readPage.Execute(ata)) {
            const std::uint16_t hours = BigEndian16At(page + 18);
            const double utilisation = BigEndian16At(page + 26) / 100.0;
            Put(drive, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
            Put(drive, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, Fixed6(utilisation));
            PublishWearEstimate(utilisation, hours, drive);
            PutYesNo(drive, PD::ATTR_NAME_EXINFO_LOG_FULL, BigEndian16At(page + 28) == 0xFFFF);
            usage = true;
        }
    } else if (dir.U16(2 * kAtaLogDeviceStatistics) != 0) {
        const std::uint32_t hours = ReadATAPowerOnHours(ata);
        const std::uint8_t used = ReadATAPercentageUsed(ata);
        Put(drive, PD::ATTR_NAME_EXINFO_POWER_ON_HOURS, std::to_string(hours));
        Put(drive, PD::ATTR_NAME_EXINFO_SSD_UTILIZATION, std::to_string(used));
        PublishWearEstimate(used, hours, drive);
        usage = true;
    }
    PutYesNo(drive, PD::ATTR_NAME_EXINFO_SUPPORTED, usage);
}

Core::OperationReturn ReadExtendedInfo::visit(Schema::PhysicalDrive& device) {
    const std::string it = TextOf(device, PD::ATTR_NAME_INTERFACE);
    if (it == PD::ATTR_VALUE_INTERFACE_SAS_SSD) {
        ReadSCSIExtendedInfo(device, device);
    } else if (it == PD::ATTR_VALUE_INTERFACE_SATA_SSD) {
        ReadATAExtendedInfo(device, device);
    }
    return Core::OperationReturn(QM::ATTR_VALUE_STATUS_SUCCESS);
}

Core::OperationReturn ReadExtendedInfo::visit(Schema::NonRavelinPhysicalDrive& device) {
    const std::string it = TextOf(device, PD::ATTR_NAME_INTERFACE);
    // The parent is looked up once and serves both the path choice and the
    // NVMe fallback's mark.
    Common::shared_ptr<Core::Device> parent = FindParentController(device.GetSharedThis());
    const bool nvmeAdapter =
        parent && TextOf(*parent, HB::ATTR_NAME_ADAPTER_TYPE) == HB::ATTR_VALUE_ADAPTER_TYPE_NVME;
    if (IsNVMeInterface(it) || nvmeAdapter) {
        ReadNVMeExtendedInfo(device, device, device, &ReadExtendedInfo::QuerySystemHealthLog,
                             parent.get());
    } else if (it == PD::ATTR_VALUE_INTERFACE_SAS || it == PD::ATTR_VALUE_INTERFACE_SAS_SSD) {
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
