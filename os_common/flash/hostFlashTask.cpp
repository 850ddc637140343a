/*
 * Flashes host controllers and SEP devices for FlashTask. The constructor reorders the device list
 * so each controller comes before the devices behind it, and flash then picks the path by device
 * class. A controller receives its image twice with a delay between, then may have its boot-strap
 * downshift byte and checksum rewritten from counts of the drives, SSDs and SEPs behind it. A SEP
 * flash pauses background activity and hot-plug on its controller and resumes it on every way out,
 * cancellation included. Controller and SEP flashes end by throwing an outcome exception, success
 * included, and beat is called before each call that may block.
 */
#include "os_common/flash/hostFlashTask.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "os_common/file/fileUtils.h"
#include "os_common/hal/deviceFinder.h"
#include "os_common/hal/flashDevice.h"
#include "os_common/hal/storageApiInterface.h"
#include "os_common/logging/componentLogger.h"
#include "os_common/ui/optionParser.h"
#include "os_common/xml/file/componentXmlHandler.h"
#include "projects/COMMON/clock.h"

namespace Corvane {

// An invented storage blade of the simulated maker 0xC7A1 whose controller
// (subsystem 0x0800) takes its own image when the blade's enclosure sits
// behind it; and two of the maker's controllers that keep the downshift
// setting in their boot-strap memory.
const std::map<std::string, std::pair<std::string, std::string>> hostFlashSpecialImages = {
    {"C7A10800", {"QJ-SB20", "qj-sb20.bin.fw"}},
};
// Compared as written against the controller's hex subsystem attribute in updateBootStrap; unlike
// findImageFile, neither side is upper-cased there.
const std::vector<std::string> bootStrapSubsystemIds = {"C7A13245", "C7A11100"};

namespace {

// Outcomes and confirmations go to both the function sink and the file; diagnostic values such as
// counts and boot-strap bytes go to the file only.
constexpr std::int32_t kHostToBoth = ComponentLogger::ToFunction | ComponentLogger::ToFile;
constexpr std::int32_t kHostToFile = ComponentLogger::ToFile;

// The downshift settings: 2 with its checksum for a small set of drives,
// 0 and 0 to clear it; 1 is set by hand and never touched.
constexpr std::uint8_t kDownshiftSmall = 2;
// Written only as the second byte of the pair, together with kDownshiftSmall.
constexpr std::uint8_t kDownshiftSmallChecksum = 0xFE;
// chooseBootStrapValues returns before any other test when it reads this value, so it is never
// changed.
constexpr std::uint8_t kDownshiftManual = 1;
// Inclusive bound: 8 drives still count as a small set, 9 do not.
constexpr std::uint32_t kSmallMostDrives = 8;

const char* hostOutcomeWord(bool success) {
    return success ? "success" : "failure";
}

// Takes a copy. Each char goes through unsigned char before std::toupper, because a negative char
// value is outside that function's allowed range.
std::string hostUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Null-safe, and stricter than the Ctrl class test. A device of class Ctrl whose node is not of
// type Controller passes flash's dispatch, but flashArrayController then does nothing with it.
bool isHostArrayController(const hal::DeviceBase* node) {
    return node != nullptr && node->isOfType(hal::DeviceBase::Controller);
}

// The subtree search starts at the controller node, which the device only
// lends out as const.
std::size_t countHostMatches(const hal::DeviceBase* controller,
                             hal::DeviceBase::DeviceFinder& finder) {
    return const_cast<hal::DeviceBase*>(controller)->find(finder).size();
}

} // namespace

HostFlashTask::HostFlashTask(const DeviceList& devices, const Decoder& decoder,
                             const std::string& imageFolder, ComponentXmlHandler& componentXml,
                             TaskXmlHandler& taskXml, ComponentLogger& logger,
                             OptionParser& options)
    : FlashTask(devices, decoder, imageFolder, componentXml, taskXml, logger, options) {
    // Grouping runs at construction, so run sees the reordered list.
    groupDevices();
}

HostFlashTask::~HostFlashTask() = default;

// Builds one group per controller key and emits the groups in the order their key first appears,
// each with its controller first. Example: [SEP a behind C, Ctrl C, SEP b behind D] gives [C, a,
// b]. Group C is created at a, and D never appears as a list entry. Grouping relies on
// getControllerNode returning the same object as the controller's own list entry. Devices whose
// controller node is null share the group keyed by null.
void HostFlashTask::groupDevices() {
    struct Group {
        hal::FlashDeviceBase* controller = nullptr;
        DeviceList others;
    };
    std::vector<const hal::DeviceBase*> order;
    std::map<const hal::DeviceBase*, Group> groups;
    for (hal::FlashDeviceBase* device : devices) {
        checkDevice(device, __FILE__, __LINE__);
        const bool controller = dynamic_cast<hal::FlashDevice::Ctrl*>(device) != nullptr;
        const hal::DeviceBase* key = controller ? device : device->getControllerNode();
        if (groups.find(key) == groups.end()) {
            // The map orders keys by pointer value, so this vector keeps the original order of the
            // groups.
            order.push_back(key);
        }
        Group& group = groups[key];
        if (controller && group.controller == nullptr) {
            group.controller = device;
        } else {
            // A second copy of the same controller lands here, after the first, so no entry is
            // dropped.
            group.others.push_back(device);
        }
    }
    DeviceList grouped;
    for (const hal::DeviceBase* key : order) {
        const Group& group = groups[key];
        if (group.controller != nullptr) {
            grouped.push_back(group.controller);
        }
        grouped.insert(grouped.end(), group.others.begin(), group.others.end());
    }
    devices = grouped;
}

void HostFlashTask::setSleep(SleepFunction sleep) {
    sleepFunction = std::move(sleep);
}

void HostFlashTask::sleepMs(std::uint32_t milliseconds) {
    if (sleepFunction) {
        sleepFunction(milliseconds);
    } else {
        // The process's own sleep, which tests replace.
        Common::Sleep(milliseconds);
    }
}

// Ctrl is tested before SEP, so a device of both classes flashes as a controller. Any other class
// is an internal error.
void HostFlashTask::flash(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    if (dynamic_cast<hal::FlashDevice::Ctrl*>(device) != nullptr) {
        flashArrayController(device);
        return;
    }
    if (dynamic_cast<hal::FlashDevice::SEP*>(device) != nullptr) {
        flashSEP(device);
        return;
    }
    throw InternalErrorException(__FILE__, __LINE__)
        << "Device " << device->getDescription() << " of type " << device->getDeviceType()
        << " is not a flashable Ctrl or SEP device";
}

// A device that is not a Controller-type node returns from here without any outcome exception.
void HostFlashTask::flashArrayController(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    if (isHostArrayController(device)) {
        flashController(device);
    }
}

// The image is sent twice. The second send happens only when the first succeeded, and only after
// the delay and a cancellation check.
void HostFlashTask::flashController(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    hal::StorageApiInterface* api = device->getHwInterface();
    const std::string id = device->getId();
    beat();
    Image* firmware = getImage(device);
    // The longer allowance covers the flash command itself, which can block well beyond an
    // ordinary heartbeat.
    beat(kFlashCommandTimeoutSeconds);
    bool ok = api->BMIC_FlashController(id, firmware->getSize(), firmware->getData());
    if (ok) {
        beat();
        sleepMs(kRepeatFlashDelayMs);
        // A task the pool gave up on during the delay sends no second flash.
        stopIfCancelled();
        ok = api->BMIC_FlashController(id, firmware->getSize(), firmware->getData());
    }
    beat(kAfterFlashTimeoutSeconds);
    logger.log(kHostToBoth, "%s\n", hostOutcomeWord(ok));
    // The boot-strap update runs whether the flash succeeded or failed, and before the outcome is
    // thrown.
    updateBootStrap(device);
    if (ok) {
        logger.log(kHostToBoth, "Ravelin flash confirmed successfully\n");
        // A successful controller flash is reported as deferred, never immediate.
        throw DeferredFlashSuccessException(__FILE__, __LINE__);
    }
    throw FlashFailedException(__FILE__, __LINE__)
        << "Device " << device->getDescription() << " of type " << device->getDeviceType()
        << " failed to flash ";
}

void HostFlashTask::flashSEP(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    hal::StorageApiInterface* api = device->getHwInterface();
    const hal::DeviceBase* controller = device->getControllerNode();
    // Background activity is paused only when the controller node is of type Controller. Otherwise
    // every pause and resume below is skipped.
    const bool paused = isHostArrayController(controller);
    const std::string controllerId = controller->getId();
    hal::StorageApiInterface* controllerApi = controller->getHwInterface();
    beat();
    // A failed pause ends the flash before any image is loaded or sent.
    if (paused && !controllerApi->PauseBackgroundActivityAndHotplug(controllerId)) {
        throw FailedPauseHotplugEvents(__FILE__, __LINE__);
    }

    bool ok = false;
    try {
        beat();
        Image* firmware = getImage(device);
        beat(kFlashCommandTimeoutSeconds);
        ok = api->SEP_Flash(device->getId(), firmware->getSize(), firmware->getData());
        logger.log(kHostToBoth, "%s\n", hostOutcomeWord(ok));
    } catch (const TaskInterface::TaskCancelledException&) {
        // The pool has given up on this task and its thread must stop, but
        // the controller must not be left without hot-plug events.
        if (paused) {
            // This path resumes without a heartbeat and without checking the result, so a
            // cancelled task unwinds at once. Listed before std::exception so that a cancellation
            // takes this path whatever its base.
            controllerApi->ResumeBackgroundActivityAndHotplug(controllerId);
        }
        throw;
    } catch (const std::exception& e) {
        beat(kAfterFlashTimeoutSeconds);
        logger.log(kHostToBoth, "ERROR %s\n", e.what());
        // A failed resume replaces the flash error with FailedResumeHotplugEvents. That error has
        // already been logged above.
        if (paused && !controllerApi->ResumeBackgroundActivityAndHotplug(controllerId)) {
            throw FailedResumeHotplugEvents(__FILE__, __LINE__);
        }
        throw;
    } catch (...) {
        beat(kAfterFlashTimeoutSeconds);
        // For exceptions outside std::exception a failed resume is only logged, so the original
        // exception still propagates.
        if (paused && !controllerApi->ResumeBackgroundActivityAndHotplug(controllerId)) {
            logger.log(kHostToBoth, "%s\n",
                       "A failure occurred when resuming hot-plug events on the controller");
        }
        throw;
    }

    try {
        // This heartbeat can itself raise the cancellation, so the controller is resumed before it
        // propagates.
        beat(kAfterFlashTimeoutSeconds);
    } catch (const TaskInterface::TaskCancelledException&) {
        if (paused) {
            controllerApi->ResumeBackgroundActivityAndHotplug(controllerId);
        }
        throw;
    }
    // Even a successful flash ends in FailedResumeHotplugEvents when the controller cannot be
    // resumed.
    if (paused && !controllerApi->ResumeBackgroundActivityAndHotplug(controllerId)) {
        throw FailedResumeHotplugEvents(__FILE__, __LINE__);
    }
    beat();
    if (ok) {
        logger.log(kHostToBoth, "SEP flash confirmed successfully\n");
        throw DeferredFlashSuccessException(__FILE__, __LINE__);
    }
    throw FlashFailedException(__FILE__, __LINE__)
        << "Device " << device->getDescription() << " of type " << device->getDeviceType()
        << " failed to flash ";
}

// Acts only on Controller-type nodes whose cache status is OK and whose subsystem is listed. It
// reads the boot-strap area, chooses new values and writes the downshift byte and then its
// checksum. A failed read leaves everything unchanged.
void HostFlashTask::updateBootStrap(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    hal::StorageApiInterface* api = device->getHwInterface();
    if (!isHostArrayController(device) ||
        device->getAttribute(api->CtrlCacheAttrStatus) != api->CtrlCacheAttrStatusValueOk) {
        return;
    }
    const std::string subsystem = device->getAttribute(api->CtrlAttrSubSystemIdHex);
    if (std::find(bootStrapSubsystemIds.begin(), bootStrapSubsystemIds.end(), subsystem) ==
        bootStrapSubsystemIds.end()) {
        return;
    }

    const std::string id = device->getId();
    // The area is zero-filled to kBootStrapSize, and both offsets index into it.
    std::vector<std::uint8_t> area(kBootStrapSize, 0);
    const bool read = api->I2C_ReadBootStrap(id, area.data(), kBootStrapSize);
    stopIfCancelled();
    if (!read) {
        return;
    }
    const std::uint8_t current = area[kDownshiftOffset];
    const std::uint8_t currentChecksum = area[kDownshiftChecksumOffset];
    logger.log(kHostToFile,
               "BootStrap values: DOWNSHIFT_BIT [%x]:%x CHECKSUM_DOWNSHIFT_BIT [%x]:%x\n",
               kDownshiftOffset, current, kDownshiftChecksumOffset, currentChecksum);

    std::uint8_t downshift = 0;
    std::uint8_t checksum = 0;
    const bool change = chooseBootStrapValues(device, current, downshift, checksum);
    logger.log(kHostToFile,
               "%d: New BootStrap values: DOWNSHIFT_BIT_VALUE:%x CHECKSUM_DOWNSHIFT_BIT_VALUE:%x\n",
               change ? 1 : 0, downshift, checksum);
    if (!change) {
        return;
    }
    // The controller reads the pair at boot, and a new downshift byte under
    // the old checksum is worse than no change at all: the pair is one step.
    // A task the pool gave up on starts no pair; once the first byte has
    // landed, the pair is finished or the old byte put back before the task
    // unwinds.
    stopIfCancelled();
    // A refused first write starts no pair, so nothing needs restoring.
    if (!api->I2C_WriteBootStrap(id, &downshift, 1, kDownshiftOffset)) {
        stopIfCancelled();
        return;
    }
    bool paired = false;
    // If the checksum write throws or reports failure, the old downshift byte is put back so the
    // pair stays consistent.
    try {
        paired = api->I2C_WriteBootStrap(id, &checksum, 1, kDownshiftChecksumOffset);
    } catch (...) {
        restoreDownshift(api, id, current);
        throw;
    }
    if (!paired) {
        restoreDownshift(api, id, current);
    }
    stopIfCancelled();
}

void HostFlashTask::restoreDownshift(hal::StorageApiInterface* api, const std::string& id,
                                     std::uint8_t previous) {
    // Any exception from the write is swallowed. This runs inside the catch in updateBootStrap,
    // where an escaping exception would replace the one being unwound. The only trace is the log
    // line.
    bool restored = false;
    try {
        restored = api->I2C_WriteBootStrap(id, &previous, 1, kDownshiftOffset);
    } catch (...) {
    }
    logger.log(kHostToFile, restored ? "BootStrap update failed; DOWNSHIFT_BIT restored\n"
                                     : "BootStrap update failed; DOWNSHIFT_BIT could not be "
                                       "restored\n");
}

// Counts drives, SSDs and SEPs under the device's controller node and decides whether to write,
// filling the outputs only when it returns true. Example: current 0 with 4 drives, 1 SEP and no
// SSD is small, so it writes kDownshiftSmall and its checksum. Current 5 with 12 drives is not
// small, so it clears both bytes to 0. Current 0 with 12 drives returns false.
bool HostFlashTask::chooseBootStrapValues(hal::FlashDeviceBase* device, std::uint8_t current,
                                          std::uint8_t& newDownshift, std::uint8_t& newChecksum) {
    checkDevice(device, __FILE__, __LINE__);
    const hal::StorageApiInterface* api = device->getHwInterface();
    const hal::DeviceBase* controller = device->getControllerNode();

    // Matches a drive whose interface is either the SAS or the SATA solid-state value.
    hal::DeviceBase::OrDeviceFinder solidState;
    solidState.addMatcher(api->PhysicalDriveAttrInterface,
                          api->PhysicalDriveAttrInterfaceValueSSSAS, true);
    solidState.addMatcher(api->PhysicalDriveAttrInterface,
                          api->PhysicalDriveAttrInterfaceValueSSSATA, true);
    hal::DeviceBase::DeviceFinder drives;
    drives.addMatcher(api->AttrType, api->PhysicalDriveAttrNameType, true);
    hal::DeviceBase::DeviceFinder seps;
    seps.addMatcher(api->AttrType, api->SEPAttrNameType, true);

    // The counts are cast to unsigned so they match the %u format.
    const auto ssdCount = static_cast<unsigned>(countHostMatches(controller, solidState));
    const auto driveCount = static_cast<unsigned>(countHostMatches(controller, drives));
    const auto sepCount = static_cast<unsigned>(countHostMatches(controller, seps));
    logger.log(kHostToFile, "Number of SSDs: %u Drives: %u SEPs: %u\n", ssdCount, driveCount,
               sepCount);

    // Small means 1 to kSmallMostDrives drives, at most one SEP and no SSD.
    const bool small =
        driveCount >= 1 && driveCount <= kSmallMostDrives && sepCount <= 1 && ssdCount == 0;
    // Tested after counting, so the counts are logged even when the byte is left alone.
    if (current == kDownshiftManual) {
        return false;
    }
    if (current == kDownshiftSmall) {
        if (small) {
            return false;
        }
        newDownshift = 0;
        newChecksum = 0;
        return true;
    }
    if (small) {
        newDownshift = kDownshiftSmall;
        newChecksum = kDownshiftSmallChecksum;
        return true;
    }
    if (current != 0) {
        newDownshift = 0;
        newChecksum = 0;
        return true;
    }
    return false;
}

std::string HostFlashTask::findImageFile(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    if (isHostArrayController(device)) {
        const hal::StorageApiInterface* api = device->getHwInterface();
        // Both the attribute and the table keys are upper-cased, so the hex case of either side
        // does not matter.
        const std::string subsystem = hostUpper(device->getAttribute(api->CtrlAttrSubSystemIdHex));
        // The first row, in key order, with a matching enclosure wins. A controller without one
        // falls through to the base lookup.
        for (const auto& row : hostFlashSpecialImages) {
            if (hostUpper(row.first) != subsystem) {
                continue;
            }
            hal::DeviceBase::DeviceFinder enclosure;
            enclosure.addMatcher(api->AttrType, api->SEPAttrNameType, true);
            enclosure.addMatcher(api->SEPAttrProduct, row.second.first, false);
            // The enclosure is a SEP with the row's product, searched for under the controller
            // node.
            if (countHostMatches(device->getControllerNode(), enclosure) != 0) {
                const std::string description = device->getDescription();
                logger.log(kHostToFile, "'%s' is associated with '%s'\n", row.second.first.c_str(),
                           description.c_str());
                return FileManager::joinPath(2, imageFolder.c_str(), row.second.second.c_str());
            }
        }
    }
    return FlashTask::findImageFile(device);
}

void HostFlashTask::checkStatus(hal::FlashDeviceBase* device) {
    checkDevice(device, __FILE__, __LINE__);
    // The base check runs first, then the health of the associated arrays and logical drives.
    FlashTask::checkStatus(device);
    checkAssociates(device);
}

std::string HostFlashTask::getImageVersion(hal::FlashDeviceBase* device) {
    const std::string version = FlashTask::getImageVersion(device);
    // Only Ctrl devices are checked against the configuration. Other devices return whatever
    // version the base reports.
    if (dynamic_cast<hal::FlashDevice::Ctrl*>(device) == nullptr) {
        return version;
    }
    const std::string expected = componentXml.getVersion();
    // A controller image whose version differs from the component XML version is refused as an
    // internal error.
    if (version != expected) {
        throw InternalErrorException(__FILE__, __LINE__)
            << "Firmware file version mismatch with configuration XML file\n"
            << "Expecting " << expected << " but was " << version;
    }
    return version;
}

} // namespace Corvane
