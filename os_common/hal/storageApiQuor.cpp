#include "os_common/hal/storageApiQuor.h"

namespace hal {

StorageApiQuor::StorageApiQuor() = default;

StorageApiQuor::~StorageApiQuor() = default;

bool StorageApiQuor::isNvmeInterface(const std::string& interfaceValue) {
    return interfaceValue == "ATTR_VALUE_INTERFACE_NVME_SSD" ||
           interfaceValue == "ATTR_VALUE_INTERFACE_NVME_SSD_4K" ||
           interfaceValue == "ATTR_VALUE_INTERFACE_NVME_HDD" ||
           interfaceValue == "ATTR_VALUE_INTERFACE_NVME_HDD_4K";
}

void StorageApiQuor::refreshAll() {}

void StorageApiQuor::refresh(const std::string&) {}

void StorageApiQuor::reenumerateAll() {}

void StorageApiQuor::reenumerate(const std::string&) {}

bool StorageApiQuor::isExternalAttribute(const std::string& attribute) {
    for (const auto& entry : getSymbolTable()) {
        if (entry.second == attribute && isExternalShortName(entry.first)) {
            return true;
        }
    }
    return false;
}

bool StorageApiQuor::isNativeAttribute(const std::string& attribute) {
    return !isExternalAttribute(attribute);
}

bool StorageApiQuor::deviceExists(const std::string&) {
    return false;
}

std::string StorageApiQuor::getAttribute(const std::string&, const std::string&) {
    return std::string();
}

void StorageApiQuor::getChildren(const std::string&, const std::string&, IdSet&) {}

StorageApiQuor::IdSet StorageApiQuor::getChildren(const std::string& deviceId,
                                                  const std::string& typeFilter) {
    IdSet children;
    getChildren(deviceId, typeFilter, children);
    return children;
}

void StorageApiQuor::getAssociates(const std::string&, IdSet&) {}

StorageApiQuor::IdSet StorageApiQuor::getAssociates(const std::string& deviceId) {
    IdSet associates;
    getAssociates(deviceId, associates);
    return associates;
}

bool StorageApiQuor::SCSI_Inquiry(const std::string&, std::uint8_t*, std::uint64_t& length) {
    length = 0;
    return false;
}

bool StorageApiQuor::SCSI_ModeSense10(const std::string&, std::int32_t, std::int32_t, std::uint8_t*,
                                      std::uint64_t) {
    return false;
}

bool StorageApiQuor::SCSI_InquiryVPD(const std::string&, std::int32_t, std::uint8_t*,
                                     std::uint64_t) {
    return false;
}

bool StorageApiQuor::SCSI_ReportSupportedOpCodes(const std::string&, std::uint8_t&) {
    return false;
}

bool StorageApiQuor::BMIC_IdentifyController(const std::string&, std::uint8_t*) {
    return false;
}

bool StorageApiQuor::BMIC_IdentifyPhysicalDrive(const std::string&, std::uint8_t*) {
    return false;
}

bool StorageApiQuor::BMIC_WriteDeferredUpdate(const std::string&, const std::uint8_t*,
                                              std::uint64_t, HeartbeatInterface&) {
    return false;
}

bool StorageApiQuor::BMIC_ReadDeferredUpdate(const std::string&, std::uint8_t** data,
                                             std::uint64_t* length) {
    if (data != nullptr) {
        *data = nullptr;
    }
    if (length != nullptr) {
        *length = 0;
    }
    return false;
}

bool StorageApiQuor::BMIC_SetDeferredUpdateStatus(const std::string&, std::uint32_t) {
    return false;
}

bool StorageApiQuor::BMIC_SenseDeferredUpdateStatus(const std::string&, std::uint8_t*,
                                                    std::uint64_t*) {
    return false;
}

bool StorageApiQuor::SCSI_WriteBuffer(const std::string&, const std::uint8_t*, std::uint64_t,
                                      std::int32_t, std::int32_t, bool, HeartbeatInterface&) {
    return false;
}

bool StorageApiQuor::NVME_FlashFirmware(const std::string&, const std::uint8_t*, std::uint64_t,
                                        HeartbeatInterface&) {
    return false;
}

bool StorageApiQuor::supportsActivationWithoutReset(const std::string&) {
    return false;
}

bool StorageApiQuor::SCSI_ReadBuffer(const std::string&, std::int32_t, std::uint8_t*,
                                     std::uint64_t& length) {
    length = 0;
    return false;
}

bool StorageApiQuor::BMIC_PauseBackgroundActivity(const std::string&) {
    return false;
}

bool StorageApiQuor::BMIC_ResumeBackgroundActivity(const std::string&) {
    return false;
}

bool StorageApiQuor::RequeryDevice(const std::string&) {
    return false;
}

bool StorageApiQuor::PauseBackgroundActivityAndHotplug(const std::string&) {
    return false;
}

bool StorageApiQuor::ResumeBackgroundActivityAndHotplug(const std::string&) {
    return false;
}

bool StorageApiQuor::ATA_IdentifyDevice(const std::string&, std::uint8_t*, std::uint64_t& length) {
    length = 0;
    return false;
}

bool StorageApiQuor::ATA_ReadLogExt(const std::string&, std::int32_t, std::int32_t, std::uint8_t*,
                                    std::uint64_t& length) {
    length = 0;
    return false;
}

bool StorageApiQuor::ATA_SMARTReadLog(const std::string&, std::int32_t, std::int32_t, std::uint8_t*,
                                      std::uint64_t& length) {
    length = 0;
    return false;
}

bool StorageApiQuor::ATA_DownloadMicrocode(const std::string&, const std::uint8_t*, std::uint64_t,
                                           std::int32_t, bool, HeartbeatInterface&) {
    return false;
}

bool StorageApiQuor::ATA_DeviceReset(const std::string&) {
    return false;
}

bool StorageApiQuor::BMIC_FlashController(const std::string&, std::uint64_t, const std::uint8_t*) {
    return false;
}

bool StorageApiQuor::I2C_ReadBootStrap(const std::string&, std::uint8_t*, std::uint32_t) {
    return false;
}

bool StorageApiQuor::I2C_WriteBootStrap(const std::string&, const std::uint8_t*, std::uint32_t,
                                        std::uint32_t) {
    return false;
}

bool StorageApiQuor::SEP_Flash(const std::string&, std::uint64_t, const std::uint8_t*) {
    return false;
}

} // namespace hal
