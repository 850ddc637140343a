/*
 * Flashes drive firmware and checks drives around the flash. flashDisk chooses the path: an NVMe
 * drive outside an array goes to flashNvme, every other drive to flashDirect, which tries the
 * drive's write buffer modes in turn until one downloads and, where required, is confirmed. Both
 * paths end by throwing the exception that names the outcome (immediate, deferred, power cycle or
 * failure) instead of returning. checkStatus and getImageVersion add a serial number comparison
 * and a check against the component XML version to the base checks.
 */
#include "os_common/flash/diskFlashTask.h"

#include <cstdio>
#include <limits>

#include "os_common/generic/version.h"
#include "os_common/hal/storageApiInterface.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/ui/optionParser.h"
#include "os_common/xml/file/componentXmlHandler.h"

namespace Corvane {

namespace {

// kToBoth sends a log line to the function target and to the file, kToFile to the file only.
constexpr std::int32_t kToBoth = ComponentLogger::ToFunction | ComponentLogger::ToFile;
constexpr std::int32_t kToFile = ComponentLogger::ToFile;

// Deferred-update status values of the controller for a drive.
constexpr std::uint32_t kDeferredUpdateStarted = 8;
constexpr std::uint32_t kDeferredUpdateActivated = 0x100000;

// WRITE BUFFER modes and the ATA DOWNLOAD MICROCODE subcommands that stand
// in for them.
constexpr std::int32_t kModeSave = 0x05;
constexpr std::int32_t kModeOffsetsSave = 0x07;
constexpr std::int32_t kModeOffsetsDeferred = 0x0E;
// Over the ATA road (a SATA drive behind a basic HBA) flashDirect replaces 0x07 by 0x03 and 0x05
// by 0x07; 0x0E is kept.
constexpr std::int32_t kAtaOffsetsSave = 0x03;
constexpr std::int32_t kAtaSave = 0x07;

// An unsigned decimal text; 0 for anything else, including a number too
// large to hold.
std::uint32_t parseUnsigned(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    // The value is checked after each digit, so it never exceeds the 32-bit maximum before the
    // next multiply and the 64-bit sum cannot overflow; for example "4096" gives 4096, while "12a"
    // and "4294967296" give 0.
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::string upperHex(std::int32_t value) {
    char buffer[16];
    // The cast to unsigned prints a negative value as its 32-bit pattern, and eight hex digits
    // with the zero fit the buffer. The log line puts "0x0" in front, so 0x0E shows as 0x0E and
    // 0x05 as 0x05.
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(value));
    return buffer;
}

const char* outcomeWord(bool success) {
    return success ? "success" : "failure";
}

} // namespace

DiskFlashTask::~DiskFlashTask() = default;

void DiskFlashTask::checkStatus(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    hal::StorageApiInterface* api = device->getHwInterface();
    // The serial number is read on both sides of the base check and the two readings are compared.
    const std::string before = device->getAttribute(api->PhysicalDriveAttrSerialNumber);
    FlashTask::checkStatus(device);
    const std::string after = device->getAttribute(api->PhysicalDriveAttrSerialNumber);
    const std::string description = device->getDescription();

    if (before != after) {
        logger.log(kToFile, "Device %s serial number mismatch: expected <%s> but was <%s>\n",
                   description.c_str(), before.c_str(), after.c_str());
        // A serial contained in the old one, or an empty one, counts as truncated; one that
        // contains the old one, or follows an empty one, counts as changed; both are only logged.
        // Example: "ABC123" then "ABC" is truncated, "ABC" then "ABC123" is changed, "ABC" then
        // "XYZ" throws.
        if (after.empty() || before.find(after) != std::string::npos) {
            logger.log(kToFile, "The device's serial number has been truncated.\n");
        } else if (before.empty() || after.find(before) != std::string::npos) {
            logger.log(kToFile, "The device's serial number has changed.\n");
        } else {
            throw FlashNotAllowedException(__FILE__, __LINE__)
                << "The device's serial number has changed.";
        }
    }

    checkAssociates(device);
}

std::string DiskFlashTask::getImageVersion(hal::FlashDeviceBase* device) {
    const std::string version = FlashTask::getImageVersion(device);
    const std::string expected = componentXml.getVersion();
    // flashDirect and flashNvme both call this, so a mismatch with the XML version ends either
    // path with InternalErrorException.
    if (version != expected) {
        throw InternalErrorException(__FILE__, __LINE__)
            << "Firmware file version mismatch with configuration XML file\n"
            << "Expecting " << expected << " but was " << version;
    }
    return version;
}

void DiskFlashTask::flashDisk(Disk* disk) {
    checkDevice(disk, __FILE__, __LINE__);
    hal::StorageApiInterface* api = disk->getHwInterface();

    const std::uint32_t bufferSize =
        parseUnsigned(disk->getAttribute(api->PhysicalDriveAttrDevBufSize));
    Image* firmware = getImage(disk);
    const std::uint64_t imageSize = firmware->getSize();
    // A buffer size of 0 (absent or not a number) skips the check, and a buffer that is too small
    // is only logged while the flash goes on. The image size is cast to unsigned for %u.
    if (bufferSize != 0 && bufferSize < imageSize) {
        logger.log(kToFile, "Device %s buffer size of %u is too small for FW image of size %u\n",
                   disk->getId().c_str(), bufferSize, static_cast<unsigned>(imageSize));
    }

    const std::string interfaceValue = disk->getAttribute(api->PhysicalDriveAttrInterface);
    const bool nvme = interfaceValue == api->PhysicalDriveAttrValueNvmeSsd ||
                      interfaceValue == api->PhysicalDriveAttrValueNvmeSsd4Kn ||
                      interfaceValue == api->PhysicalDriveAttrValueNvmeHdd ||
                      interfaceValue == api->PhysicalDriveAttrValueNvmeHdd4Kn;
    // An NVMe drive that is part of an array takes the direct path, not the NVMe one.
    if (nvme && disk->isOfType(hal::DeviceBase::NonArrayPhysicalDrive)) {
        flashNvme(disk);
    } else {
        flashDirect(disk);
    }
}

DiskFlashTask::Disk::WriteBufferModes DiskFlashTask::getWriteBufferModes(Disk* disk) {
    Disk::WriteBufferModes modes;
    // A failed query and an empty list both end the flash, since flashDirect would have no mode to
    // try.
    if (!disk->getWriteBufferModes(modes) || modes.empty()) {
        throw UnexpectedErrorException(__FILE__, __LINE__)
            << "no Write Buffer modes available for "
            << "online "
            << (disk->getFlashMode() != hal::FlashDeviceBase::Immediate ? "deferred flash\n"
                                                                        : "immediate flash\n");
    }
    return modes;
}

void DiskFlashTask::flashDirect(Disk* disk) {
    checkDevice(disk, __FILE__, __LINE__);
    hal::StorageApiInterface* api = disk->getHwInterface();
    const std::string id = disk->getId();
    const hal::DeviceBase* controller = disk->getControllerNode();
    const bool noReset = api->supportsActivationWithoutReset(id);
    const bool immediate = disk->getFlashMode() == hal::FlashDeviceBase::Immediate;
    const bool inArray = disk->isOfType(hal::DeviceBase::PhysicalDrive);

    beat();
    // Only a drive in an array gets the started status; the activated status is set at the end
    // only for an immediate flash on an array controller in RN mode.
    if (inArray) {
        api->BMIC_SetDeferredUpdateStatus(id, kDeferredUpdateStarted);
    }
    beat();
    const Disk::WriteBufferModes modes = getWriteBufferModes(disk);
    beat();
    Image* firmware = getImage(disk);
    const std::uint8_t* data = firmware->getData();
    const std::uint64_t size = firmware->getSize();
    beat();

    const bool ataRoad = disk->isSataBehindBasicHba();
    bool flashed = false;
    std::int32_t flashedMode = -1;
    for (const Disk::WriteBufferMode& entry : modes) {
        beat();
        std::int32_t mode = entry.mode;
        // An if/else chain, so a mode is remapped once: 0x05 becomes 0x07, not 0x03.
        if (ataRoad) {
            if (mode == kModeOffsetsSave) {
                mode = kAtaOffsetsSave;
            } else if (mode == kModeSave) {
                mode = kAtaSave;
            }
        }
        const char* kind = noReset ? "immediate" : (immediate ? "immediate" : "deferred");
        logger.log(kToBoth, "Start direct %s mode 0x0%s flash : ", kind, upperHex(mode).c_str());
        beat();
        bool success = false;
        hal::StorageApiInterface::WriteBufferOutcome download;
        if (ataRoad) {
            // The ATA download is retried up to kAtaDownloadTries times, with a cancel check
            // before each try; the SCSI write buffer runs once and fills download, which
            // mayActivateOnReboot reads.
            for (std::int32_t attempt = 0; attempt < kAtaDownloadTries && !success; ++attempt) {
                stopIfCancelled();
                success = api->ATA_DownloadMicrocode(id, data, size, mode, immediate, *this);
            }
        } else {
            success = api->SCSI_WriteBuffer(id, data, size, mode, entry.modeSpecific, immediate,
                                            *this, download);
        }
        beat();
        logger.log(kToBoth, "%s\n", outcomeWord(success));
        if (!success) {
            // A failed download moves on to the next mode; only a success reaches the requery and
            // the confirmation.
            continue;
        }

        const std::string controllerId = controller->getId();
        // Controllers whose id starts with "HBA" are not requeried; for the others the result is
        // only logged and does not change the outcome.
        if (controllerId.compare(0, 3, "HBA") != 0) {
            const bool requeried = api->RequeryDevice(controllerId);
            stopIfCancelled();
            logger.log(kToFile, "Requery Operation Status : %s ", requeried ? "success" : "failed");
        }
        // Where the new firmware should already run, its version is confirmed; on a mismatch the
        // flash either ends as deferred success with log, when mayActivateOnReboot allows it, or
        // moves on to the next mode.
        if (immediate || noReset) {
            const bool confirmed = disk->confirmFirmwareVersion(getImageVersion(disk));
            stopIfCancelled();
            if (confirmed) {
                logger.log(kToBoth, "Immediate flash confirmed successfully\n");
            } else if (mayActivateOnReboot(disk, mode, download)) {
                logger.log(kToBoth, "Immediate flash confirmation failed, firmware may activate on "
                                    "reboot\n");
                throw DeferredFlashSuccessWithLogException(__FILE__, __LINE__);
            } else {
                logger.log(kToBoth, "Immediate flash confirmation failed\n");
                continue;
            }
        }
        flashed = true;
        flashedMode = mode;
        break;
    }

    if (!flashed) {
        if (disk->matches(Disk::Sata)) {
            logger.log(kToBoth, "Quiesce disk before retrying flash, or perform flash offline\n");
        }
        throw DirectFlashFailedException(__FILE__, __LINE__)
            << "Device " << disk->getDescription() << " of type " << disk->getDeviceType()
            << " failed to flash ";
    }

    // The outcome is chosen in this order: immediate mode, then a SATA drive flashed with 0x0E
    // (power cycle), then activation without reset, then plain deferred. flashedMode is the mode
    // after the ATA remapping, which never touches 0x0E.
    if (immediate) {
        const bool rnMode = inArray && controller->getAttribute(api->CtrlAttrControllerMode) ==
                                           api->CtrlAttrControllerModeValueRn;
        stopIfCancelled();
        if (rnMode) {
            api->BMIC_SetDeferredUpdateStatus(id, kDeferredUpdateActivated);
        }
        throw ImmediateFlashSuccessException(__FILE__, __LINE__);
    }
    if (disk->matches(Disk::Sata) && flashedMode == kModeOffsetsDeferred) {
        throw DeferredFlashSuccessPowerCycleException(__FILE__, __LINE__);
    }
    if (noReset) {
        throw ImmediateFlashSuccessException(__FILE__, __LINE__);
    }
    throw DeferredFlashSuccessException(__FILE__, __LINE__);
}

bool DiskFlashTask::mayActivateOnReboot(
    Disk* disk, std::int32_t mode, const hal::StorageApiInterface::WriteBufferOutcome& download) {
    const hal::StorageApiInterface* api = disk->getHwInterface();
    // Only a SAS drive whose activation was not refused may still take the firmware on reboot.
    if (!disk->matches(Disk::Sas) || download.activationRefused) {
        return false;
    }
    const bool activationUnanswered = download.activationUnanswered;
    // With mode 0x0E the answer is whether the activation went unanswered; any mode other than
    // 0x05 and 0x07 gives false.
    if (mode == kModeOffsetsDeferred) {
        return activationUnanswered;
    }
    if (mode != kModeSave && mode != kModeOffsetsSave) {
        return false;
    }
    // Extended INQUIRY data: 0 says nothing of when the drive activates new
    // microcode, 2 that it keeps a whole image for the next hard reset or
    // power on. Such a drive does not reset during the last piece, so a
    // last piece answered as by a resetting drive may not have been taken:
    // the image may be incomplete, and nothing waits for the reboot.
    const std::string activation = disk->getAttribute(api->PhysicalDriveAttrActivateUcode);
    // Example: an activation attribute of "2" with an answered activation gives true; "0" gives
    // true only when the SPC revision attribute is "6".
    return (activation == "2" && !activationUnanswered) ||
           (activation == "0" && disk->getAttribute(api->PhysicalDriveAttrSPCRev) == "6");
}

void DiskFlashTask::flashNvme(Disk* disk) {
    checkDevice(disk, __FILE__, __LINE__);
    hal::StorageApiInterface* api = disk->getHwInterface();
    const std::string id = disk->getId();

    // Read before the flash: if the drive already reported the image's version, the outcome is
    // immediate success whatever it reports afterwards.
    std::string before = disk->getAttribute(api->PhysicalDriveAttrFirmware);
    beat();
    Image* firmware = getImage(disk);
    beat();
    logger.log(kToBoth, "Start Flashing NVMe Drive...\n");
    // The download and commit beat nothing themselves: give them the time a
    // slow commit needs, then return to the task's usual time-out.
    beat(kNvmeDownloadTimeoutSeconds);
    const bool result = api->NVME_FlashFirmware(id, firmware->getData(), firmware->getSize());
    beat(kAfterDownloadTimeoutSeconds);
    logger.log(kToBoth, "Nvme Firmware flash status : %s\n", outcomeWord(result));
    if (!result) {
        logger.log(kToBoth, "Failed to flash the NVME Drive\n");
        throw FlashFailedException(__FILE__, __LINE__);
    }

    // Versions are compared in their lastFour forms: the image's, the one before the flash and the
    // one after it.
    const std::string component = lastFour(getImageVersion(disk));
    before = lastFour(before);
    logger.log(kToFile, "Component FW version: %s\n", component.c_str());
    logger.log(kToFile, "Drive before flash FW version: %s\n", before.c_str());

    std::string after;
    // Up to kFirmwareReadTries times all devices are re-enumerated and the version is read again,
    // stopping at the first answer that is not empty.
    for (std::int32_t attempt = 1; attempt <= kFirmwareReadTries && after.empty(); ++attempt) {
        beat();
        api->reenumerateAll();
        after = disk->getAttribute(api->PhysicalDriveAttrFirmware);
        logger.log(kToFile, "Try %d to get fW version after flash: %s\n", attempt, after.c_str());
    }
    beat();
    if (after.empty()) {
        logger.log(kToFile, "Unable to get activated FW veriosn after FW flash.");
    } else {
        after = lastFour(after);
    }

    // A drive that reports nothing after its commit has not shown the new
    // firmware running: that is a reboot away, not done.
    const bool activated = before == component || (!after.empty() && after == component);
    // Example with lastFour forms: image "1234", before "1100" and after "1234" is immediate; an
    // after of "1100" or "" is deferred.
    if (activated) {
        logger.log(kToBoth, "Immediate update is successful\n");
        throw ImmediateFlashSuccessException(__FILE__, __LINE__);
    }
    logger.log(kToBoth, "Deferred update is successful\n");
    logger.log(kToBoth, "Reboot the machine to activate the firmware\n");
    throw DeferredFlashSuccessException(__FILE__, __LINE__);
}

} // namespace Corvane
