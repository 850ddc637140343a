// The storage API's firmware writes: WRITE BUFFER and ATA DOWNLOAD MICROCODE
// straight to a drive, the NVMe download through the library, and a SEP's
// flash through the controller above it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "os_common/generic/stringUtils.h"
#include "os_common/hal/command/ataDownloadMicrocode.h"
#include "os_common/hal/command/scsiCommandBase.h"
#include "os_common/hal/command/writeBuffer.h"
#include "os_common/hal/storageApiQuor.h"
#include "os_common/hal/storageApiQuorLog.h"
#include "projects/QUORMOD/core/device.h"
#include "projects/QUORMOD/core/deviceoperation.h"
#include "projects/QUORMOD/core/vocabulary.h"

namespace hal {

namespace {

namespace Names = Interface::QUORMod;
namespace PassThru = Interface::PassThru;
namespace DriveFlash = Interface::RuvadEzo::PhysicalDrive;
namespace SepFlash = Interface::RuvadEzo::SEP;

const char* const storageApiQuorFirmwareSourceFile = "os_common/hal/storageApiQuor";

constexpr std::uint64_t kWriteBufferSegment = 32768;
constexpr std::uint64_t kStorageApiQuorFirmwareBlockSize = 512;
constexpr std::uint64_t kDownloadSegmentBlocks = 64;

constexpr std::int32_t kDownloadSave = 0x05;
constexpr std::int32_t kDownloadOffsetsSave = 0x07;
constexpr std::int32_t kDownloadDeferSelect = 0x0D;
constexpr std::int32_t kDownloadDefer = 0x0E;
constexpr std::uint32_t kActivateDeferred = 0x0F;
constexpr std::int32_t kAtaDownloadOffsets = 0x03;

std::string hexText(std::int32_t value) {
    return toHexString(static_cast<std::uint32_t>(value), true);
}

std::string addressText(const std::uint8_t* image) {
    return toString(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(image)));
}

bool integralBlocks(std::uint64_t length) {
    return length >= kStorageApiQuorFirmwareBlockSize &&
           length % kStorageApiQuorFirmwareBlockSize == 0;
}

} // namespace

// ---- WRITE BUFFER -------------------------------------------------------------

bool StorageApiQuor::SCSI_WriteBuffer(const std::string& deviceId, const std::uint8_t* data,
                                      std::uint64_t size, std::int32_t mode,
                                      std::int32_t modeSpecific, bool immediate,
                                      HeartbeatInterface& heartbeat) {
    WriteBufferOutcome outcome;
    return SCSI_WriteBuffer(deviceId, data, size, mode, modeSpecific, immediate, heartbeat,
                            outcome);
}

bool StorageApiQuor::SCSI_WriteBuffer(const std::string& deviceId, const std::uint8_t* data,
                                      std::uint64_t size, std::int32_t mode,
                                      std::int32_t modeSpecific, bool immediate,
                                      HeartbeatInterface& heartbeat, WriteBufferOutcome& download) {
    download = WriteBufferOutcome();
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    const std::string name = "SCSI Write Buffer mode 0x" + hexText(mode);
    // The commands only read the image.
    auto* image = const_cast<std::uint8_t*>(data);
    // Every segment's CDB is built before the first one is sent: an image
    // whose later offsets the CDB cannot carry is refused whole, rather than
    // leaving the device with the part sent before the refusal, which it may
    // take as a complete image.
    {
        WriteBuffer dryRun(kWriteBufferSegment);
        std::uint64_t at = 0;
        std::uint64_t left = size;
        while (left > 0) {
            dryRun.setupSegment(static_cast<std::uint32_t>(mode), at, left, modeSpecific);
        }
    }
    WriteBuffer cdb(kWriteBufferSegment);
    bool result = true;
    std::uint64_t offset = 0;
    std::uint64_t remaining = size;
    // The activating command failed with an answer a drive gives while it
    // resets into its new firmware; any other failure is a refusal.
    bool activationMayBeLost = false;
    // A send of the activating command said that the drive refused it or
    // that nothing waits for activation.
    bool activationRefused = false;
    heartbeat.beat();
    while (remaining > 0) {
        // Advances offset and remaining by the segment: the whole rest for
        // modes 05h and 0Ah, at most one segment size for the others.
        cdb.setupSegment(static_cast<std::uint32_t>(mode), offset, remaining, modeSpecific);
        // The last segment of modes 05h and 07h activates the microcode.
        const bool activating =
            remaining == 0 && immediate && (mode == kDownloadSave || mode == kDownloadOffsetsSave);
        CdbOutcome outcome;
        result = sendCdb(device, deviceId, cdb, SCSIRequestSupport::kDataOut, image, size,
                         PassThru::OPERATION_WRITE_SCSI_COMMAND, name, true, &outcome, activating);
        if (activating) {
            activationMayBeLost = outcome.mayHaveActivated;
            // A second send's refusal of the last piece is what a drive that
            // took the first and reset into the image gives too: it says
            // nothing of the first.
            activationRefused = outcome.firstRefused;
        }
        heartbeat.beat();
        if (!result) {
            break;
        }
    }
    const bool nvme =
        isNvmeInterface(attributeText(device, translateName(PhysicalDriveAttrInterface)));
    if (result && remaining == 0 && (immediate || nvme) &&
        (mode == kDownloadDeferSelect || mode == kDownloadDefer)) {
        WriteBuffer activation(kWriteBufferSegment);
        std::uint64_t none = 0;
        std::uint64_t nothing = 0;
        activation.setupSegment(kActivateDeferred, none, nothing, 0);
        CdbOutcome outcome;
        result = sendCdb(device, deviceId, activation, SCSIRequestSupport::kNoData, nullptr, 0,
                         PassThru::OPERATION_WRITE_SCSI_COMMAND, "SCSI Write Buffer mode 0xF",
                         false, &outcome, immediate);
        if (immediate) {
            activationMayBeLost = outcome.mayHaveActivated;
            // A drive that still held the saved image takes a second 0Fh, and
            // one that activated it reads back the new revision: a second
            // 0Fh refused says that nothing is pending.
            activationRefused = outcome.firstRefused || outcome.secondRefused;
        }
    }
    heartbeat.beat();
    // A drive that resets into its new microcode may never complete the
    // activating command; the caller's firmware check decides then. Every
    // other failure of that command (mayHaveActivated names the few answers
    // that are not refusals) leaves the drive without the whole image, and
    // stays a failure, so that the caller tries its next way.
    if (activationMayBeLost) {
        if (activationRefused) {
            requestLog("Last (activating) command refused by one send and unanswered by "
                       "another: the firmware read back decides\n");
        } else {
            requestLog("Ignoring failure of last (activating) command on immediate update\n");
        }
        result = true;
        download.activationUnanswered = true;
    }
    download.activationRefused = result && activationRefused;
    return result;
}

// ---- ATA DOWNLOAD MICROCODE ---------------------------------------------------

bool StorageApiQuor::ATA_DownloadMicrocode(const std::string& deviceId, const std::uint8_t* data,
                                           std::uint64_t size, std::int32_t mode, bool immediate,
                                           HeartbeatInterface& heartbeat) {
    static const char* const function = "hal::StorageApiQuor::ATA_DownloadMicrocode";
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    if (data == nullptr) {
        requestLog("%04d:%s:%s buffer address of 0 is not supported\n", __LINE__,
                   storageApiQuorFirmwareSourceFile, function);
    }
    if (!integralBlocks(size)) {
        requestLog("%04d:%s:%s size (%llu) is not an integral number of 512-byte blocks\n",
                   __LINE__, storageApiQuorFirmwareSourceFile, function,
                   static_cast<unsigned long long>(size));
    }
    if (data == nullptr || !integralBlocks(size)) {
        return false;
    }
    auto* image = const_cast<std::uint8_t*>(data);
    AdapterKind kind = AdapterNone;
    const RequestRoute route = classifyRoute(deviceId, kind);
    std::uint64_t segment = kDownloadSegmentBlocks;
    for (int attempt = 0;;) {
        const DevicePtr device = findDevice(deviceId);
        if (!device) {
            return false;
        }
        const std::string name = "ATA Download Microcode mode 0x" + hexText(mode);
        ATADownloadMicrocode cdb;
        cdb.setDefaultSegmentBlocks(segment);
        std::uint64_t blocks = size / kStorageApiQuorFirmwareBlockSize;
        std::uint64_t offset = 0;
        bool dataRequest = false;
        bool result = true;
        heartbeat.beat();
        while (result && blocks > 0) {
            // Advances offset and blocks by the segment.
            cdb.setupSegment(static_cast<std::uint32_t>(mode), offset, blocks);
            CdbOutcome outcome;
            result =
                sendCdbOnRoute(route, kind, device, cdb, SCSIRequestSupport::kDataOut, image, size,
                               PassThru::OPERATION_WRITE_SCSI_COMMAND, name, true, &outcome);
            dataRequest = outcome.dataRequest;
            heartbeat.beat();
        }
        if (result && immediate && blocks == 0 && mode == kDownloadDefer) {
            ATADownloadMicrocode activation;
            std::uint64_t none = 0;
            std::uint64_t nothing = 0;
            activation.setupSegment(kActivateDeferred, none, nothing);
            AdapterKind activationKind = AdapterNone;
            const RequestRoute activationRoute = classifyRoute(deviceId, activationKind);
            result = sendCdbOnRoute(activationRoute, activationKind, device, activation,
                                    SCSIRequestSupport::kNoData, nullptr, 0,
                                    PassThru::OPERATION_WRITE_SCSI_COMMAND,
                                    "ATA Download Microcode mode 0xF", false, nullptr);
        }
        heartbeat.beat();
        // A drive that wants its data in smaller pieces says so with DRQ:
        // the whole image once more, one block at a time.
        if (dataRequest && segment != 1 &&
            (mode == kAtaDownloadOffsets || mode == kDownloadDefer)) {
            segment = 1;
            ++attempt;
            if (attempt < 2) {
                continue;
            }
        }
        return result;
    }
}

// ---- NVMe download through the library ----------------------------------------

bool StorageApiQuor::NVME_FlashFirmware(const std::string& deviceId, const std::uint8_t* image,
                                        std::uint64_t size, HeartbeatInterface&) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    return flashNvmeDrive(findDevice(deviceId), image, size);
}

bool StorageApiQuor::flashNvmeDrive(const DevicePtr& device, const std::uint8_t* image,
                                    std::uint64_t size) {
    requestLog("Performing the NVME Firmware flash.... \n");
    if (!device) {
        return false;
    }
    if (!device->HasOperation(DriveFlash::OPERATION_WRITE_FLASH_PHYSICAL_DRIVE)) {
        requestLog("NVME Drive Won't Support Write flash operation \n");
        return false;
    }
    const std::string address = addressText(image);
    const std::string length = toString(size);
    const auto attempt = [&]() {
        Common::shared_ptr<Core::DeviceOperation> op =
            device->GetOperation(DriveFlash::OPERATION_WRITE_FLASH_PHYSICAL_DRIVE);
        Core::OperationArguments arguments(Core::DeviceOperation::ACTION_VALUE,
                                           DriveFlash::ATTR_NAME_BUFFER_ADDRESS,
                                           Core::AttributeValue(address));
        arguments.Add(Core::DeviceOperation::ACTION_VALUE, DriveFlash::ATTR_NAME_BUFFER_SIZE,
                      Core::AttributeValue(length));
        // Completed with the capabilities' defaults inside the perform, where
        // the list is this request's alone.
        arguments.ResolveDefaults();
        return device->PerformOperation(op, arguments).IsSuccess();
    };
    if (attempt()) {
        return true;
    }
    requestLog("Failed to flash the NVME Drive\n");
    requestLog("Performing the NVME Firmware flash using fall back mode.... \n");
    return attempt();
}

bool StorageApiQuor::supportsActivationWithoutReset(const std::string& deviceId) {
    const DevicePtr device = findDevice(deviceId);
    if (!device) {
        return false;
    }
    // Only a drive that says so runs new firmware without a reset: a missing
    // or unknown value must not turn a deferred download into an immediate
    // one.
    return attributeText(device,
                         translateName(NonRNPDAttrNameNvmeFwActivationWithoutResetSupport)) ==
           translateName(NonRNPDAttrNameNvmeFwActivationWithoutResetSupportTrue);
}

// ---- SEP flash ----------------------------------------------------------------

bool StorageApiQuor::SEP_Flash(const std::string& deviceId, std::uint64_t size,
                               const std::uint8_t* data) {
    const RequestLock deviceRequests(*this, deviceId);
    if (!deviceRequests.held()) {
        return false;
    }
    const DevicePtr sep = findDevice(deviceId);
    if (!sep) {
        return false;
    }
    const DevicePtr controller = findControllerParent(deviceId);
    if (!controller) {
        return false;
    }
    const std::string sepId = attributeText(sep, Names::ATTR_NAME_UNIQUE_ID);
    const std::string controllerId = attributeText(controller, Names::ATTR_NAME_UNIQUE_ID);
    const std::string label = sepId + " SEP Flash";
    requestLog("\n%u: Sending%s request to device %s via %s\n", requestThreadId(), label.c_str(),
               sepId.c_str(), controllerId.c_str());
    // The library offers the SEP flash on the controllers, not on the SEPs;
    // performed by the SEP, it flashes that SEP alone.
    if (!controller->HasOperation(SepFlash::OPERATION_WRITE_FLASH_SEP_FIRMWARE)) {
        requestLog("Device %s does not support %s\n", controllerId.c_str(),
                   SepFlash::OPERATION_WRITE_FLASH_SEP_FIRMWARE);
        return false;
    }
    Common::shared_ptr<Core::DeviceOperation> op =
        controller->GetOperation(SepFlash::OPERATION_WRITE_FLASH_SEP_FIRMWARE);
    const std::pair<const char*, std::string> args[] = {
        {SepFlash::ATTR_NAME_BUFFER_ADDRESS, addressText(data)},
        {SepFlash::ATTR_NAME_BUFFER_SIZE, toString(size)},
        {Names::ATTR_NAME_UNIQUE_ID, sepId},
        {SepFlash::ATTR_NAME_FLASH_TYPE, SepFlash::ATTR_VALUE_FLASH_TYPE_SERIAL},
        {SepFlash::ATTR_NAME_RESET_SEP, SepFlash::ATTR_VALUE_RESET_SEP_FALSE},
    };
    Core::OperationArguments arguments;
    for (const auto& arg : args) {
        arguments.Add(Core::DeviceOperation::ACTION_VALUE, arg.first,
                      Core::AttributeValue(arg.second));
    }
    const Core::OperationReturn result = sep->PerformOperation(op, arguments);
    reportOperationResult(result, label);
    return result.IsSuccess();
}

} // namespace hal
