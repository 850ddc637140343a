#pragma once

#include <string>

#include "os_common/exception_handling/runtimeExceptionBase.h"
#include "os_common/hal/storageApiInterface.h"

namespace hal {

// The storage API over the storage object library. Until the library is bound
// it knows no device: every read answers empty (no text, no children, no
// associates), every command fails, and refreshing or re-enumerating has
// nothing to do.
class StorageApiQuor : public StorageApiInterface {
public:
    CP_DECLARE_EXCEPTION(FailedInitializeLibraryException, RuntimeExceptionBase,
                         "Failed to initialize the ZoroDAZ library");

    StorageApiQuor();
    ~StorageApiQuor() override;

    // True for the storage library's NVMe interface values.
    static bool isNvmeInterface(const std::string& interfaceValue);

    void refreshAll() override;
    void refresh(const std::string& deviceId) override;
    void reenumerateAll() override;
    void reenumerate(const std::string& deviceId) override;
    // Compared with the identifiers' current texts.
    bool isExternalAttribute(const std::string& attribute) override;
    bool isNativeAttribute(const std::string& attribute) override;
    bool deviceExists(const std::string& deviceId) override;
    std::string getAttribute(const std::string& deviceId, const std::string& attribute) override;
    void getChildren(const std::string& deviceId, const std::string& typeFilter,
                     IdSet& children) override;
    IdSet getChildren(const std::string& deviceId, const std::string& typeFilter) override;
    void getAssociates(const std::string& deviceId, IdSet& associates) override;
    IdSet getAssociates(const std::string& deviceId) override;
    bool SCSI_Inquiry(const std::string& deviceId, std::uint8_t* buffer,
                      std::uint64_t& length) override;
    bool SCSI_ModeSense10(const std::string& deviceId, std::int32_t pageCode,
                          std::int32_t subpageCode, std::uint8_t* buffer,
                          std::uint64_t length) override;
    bool SCSI_InquiryVPD(const std::string& deviceId, std::int32_t pageCode, std::uint8_t* buffer,
                         std::uint64_t length) override;
    bool SCSI_ReportSupportedOpCodes(const std::string& deviceId,
                                     std::uint8_t& supportedWriteBufferModes) override;
    bool BMIC_IdentifyController(const std::string& deviceId, std::uint8_t* buffer) override;
    bool BMIC_IdentifyPhysicalDrive(const std::string& deviceId, std::uint8_t* buffer) override;
    bool BMIC_WriteDeferredUpdate(const std::string& deviceId, const std::uint8_t* data,
                                  std::uint64_t size, HeartbeatInterface& heartbeat) override;
    bool BMIC_ReadDeferredUpdate(const std::string& deviceId, std::uint8_t** data,
                                 std::uint64_t* length) override;
    bool BMIC_SetDeferredUpdateStatus(const std::string& deviceId, std::uint32_t status) override;
    bool BMIC_SenseDeferredUpdateStatus(const std::string& deviceId, std::uint8_t* buffer,
                                        std::uint64_t* length) override;
    using StorageApiInterface::SCSI_WriteBuffer;
    bool SCSI_WriteBuffer(const std::string& deviceId, const std::uint8_t* data,
                          std::uint64_t length, std::int32_t mode, std::int32_t modeSpecific,
                          bool immediate, HeartbeatInterface& heartbeat) override;
    using StorageApiInterface::NVME_FlashFirmware;
    bool NVME_FlashFirmware(const std::string& deviceId, const std::uint8_t* image,
                            std::uint64_t size, HeartbeatInterface& heartbeat) override;
    bool supportsActivationWithoutReset(const std::string& deviceId) override;
    bool SCSI_ReadBuffer(const std::string& deviceId, std::int32_t mode, std::uint8_t* buffer,
                         std::uint64_t& length) override;
    bool BMIC_PauseBackgroundActivity(const std::string& deviceId) override;
    bool BMIC_ResumeBackgroundActivity(const std::string& deviceId) override;
    bool RequeryDevice(const std::string& deviceId) override;
    bool PauseBackgroundActivityAndHotplug(const std::string& deviceId) override;
    bool ResumeBackgroundActivityAndHotplug(const std::string& deviceId) override;
    bool ATA_IdentifyDevice(const std::string& deviceId, std::uint8_t* buffer,
                            std::uint64_t& length) override;
    bool ATA_ReadLogExt(const std::string& deviceId, std::int32_t logAddress, std::int32_t page,
                        std::uint8_t* buffer, std::uint64_t& length) override;
    bool ATA_SMARTReadLog(const std::string& deviceId, std::int32_t logAddress, std::int32_t page,
                          std::uint8_t* buffer, std::uint64_t& length) override;
    bool ATA_DownloadMicrocode(const std::string& deviceId, const std::uint8_t* data,
                               std::uint64_t length, std::int32_t mode, bool activate,
                               HeartbeatInterface& heartbeat) override;
    bool ATA_DeviceReset(const std::string& deviceId) override;
    bool BMIC_FlashController(const std::string& deviceId, std::uint64_t size,
                              const std::uint8_t* data) override;
    bool I2C_ReadBootStrap(const std::string& deviceId, std::uint8_t* buffer,
                           std::uint32_t size) override;
    bool I2C_WriteBootStrap(const std::string& deviceId, const std::uint8_t* data,
                            std::uint32_t size, std::uint32_t offset) override;
    bool SEP_Flash(const std::string& deviceId, std::uint64_t size,
                   const std::uint8_t* data) override;
};

} // namespace hal
