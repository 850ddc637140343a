/*
 * Applies the version and vendor rules of one run after the candidates are chosen. filterDevices
 * narrows the engine devices with vendor, rewrite and downgrade filters according to the force,
 * rewrite, downgrade and silent options, logs the refusals, and ends the run by exception when
 * nothing is left, picking the exception from the two road statuses. checkRoadVersions applies the
 * same rules to a road's drives through the action each candidate carries, splitting them into
 * upToDate, newer and toFlash and setting that road's status. formatDeviceList builds the lists
 * used in these reports.
 */
#include "os_common/installer/installer.h"

#include <vector>

#include "os_common/generic/stringUtils.h"
#include "os_common/logging/componentLogger.h"

namespace Corvane {

namespace {

// formatDeviceList tests this by equality, so it must match candidateSupportedReason character for
// character.
const char* const listSupportedReason = "Meet all requirements";
// Tested as a substring: any reason that contains this text gets the roads' unsupported drives
// appended.
const char* const listSupportRuleReason = "Requires ANY of Model/Type:";

std::string refusalHeader(std::size_t count) {
    return "The following " + ::toString(static_cast<std::uint64_t>(count)) +
           " device(s) will not be updated";
}

// The rewrite and downgrade rules of one road, over its drive records.
template <typename Inventory, typename Drives>
void checkRoadVersions(Inventory& inventory, const Drives& drives, OptionParser& options,
                       ComponentLogger* logger, std::int32_t& groupStatus) {
    // The three lists are cleared first, so each call starts from an empty split.
    inventory.upToDate.clear();
    inventory.newer.clear();
    inventory.toFlash.clear();
    if (drives.empty()) {
        if (logger != nullptr) {
            logger->log(ComponentLogger::ToFile, "device empty\n");
        }
        // Status 3 on both roads makes filterDevices end an empty run with
        // NoFlashAttemptMadeException.
        groupStatus = 3;
        return;
    }
    const bool force = options.isSet("force");
    const bool rewrite = options.isSet("rewrite");
    const bool downgrade = options.isSet("downgrade");
    const bool silent = options.isSet("silent");
    for (const auto& drive : drives) {
        const std::string action = drive.getAction();
        // A drive with action "rewrite" and neither option set is up to date. In a silent run it
        // goes to upToDate; without silent it goes to toFlash.
        const bool upToDate = action == "rewrite" && !rewrite && !force;
        const bool newer = !upToDate && action == "downgrade" && !downgrade && !force;
        // Only a silent run leaves a drive alone: otherwise the update
        // manager has shown the action and the user chose it.
        if (upToDate && silent) {
            inventory.upToDate.push_back(drive);
        } else if (newer && silent) {
            inventory.newer.push_back(drive);
        } else {
            inventory.toFlash.push_back(drive);
        }
    }
    const auto report = [logger](const auto& refused, const std::string& reason) {
        if (refused.empty() || logger == nullptr) {
            return;
        }
        std::string text = "The following device(s) will not be updated \n";
        for (const auto& drive : refused) {
            text += "* " + drive.getLocation() + " \n";
            // Each refused drive adds one to the OptedNotToFlash count.
            logger->addCount(ComponentLogger::OptedNotToFlash, 1);
        }
        text += reason;
        logger->log(ComponentLogger::ToFunction | ComponentLogger::ToFile, "%s", text.c_str());
    };
    report(inventory.upToDate, "Reason: \n Device(s) are up - to - date and can only be updated "
                               "with /force or /rewrite\n\n");
    report(inventory.newer, "Reason: \n Device(s) have newer firmware versions and can only be "
                            "updated with /force or /downgrade\n");
    if (inventory.toFlash.empty()) {
        // Set only when nothing is flashed: 3 if any drive is newer, else 2. One up-to-date and
        // one newer drive give 3. When something is left to flash, the status keeps its earlier
        // value.
        groupStatus = inventory.newer.empty() ? 2 : 3;
    }
}

} // namespace

bool Installer::DeviceFilter::isFiltered(hal::DeviceBase* device, bool&) {
    // The bool out-parameter is ignored; the call goes to the one-argument overload.
    return isFiltered(device);
}

std::string Installer::DeviceVendorFilter::toString() const {
    return "Non-QJ devices require /force on command-line";
}

bool Installer::DeviceVendorFilter::isFiltered(hal::DeviceBase* device) {
    return !isMakersDevice(device);
}

Installer::DeviceFirmwareFilter::DeviceFirmwareFilter(ComponentXmlHandler* component,
                                                      const std::string& imageFolder)
    : component(component), imageFolder(imageFolder) {}

bool Installer::DeviceFirmwareFilter::isFiltered(hal::DeviceBase* device) {
    // Another vendor's drive carries that vendor's numbering, which says
    // nothing against the component's image; a device out of reach has no
    // image to compare with.
    if (!isMakersDevice(device)) {
        return false;
    }
    // The versions are read as the discovery file reads them, so that a run
    // refuses as "newer" or "up to date" exactly what the file told the
    // update manager.
    return compareWithImage(
        device, device->getFirmwareVersion(),
        component->getImageVersionInDirectory(device, imageFolder),
        [this](const VersionBase& deviceVersion, const VersionBase& imageVersion) {
            return compare(deviceVersion, imageVersion);
        });
}

std::string Installer::DowngradeFilter::toString() const {
    return "Device(s) have newer firmware versions and can only be updated with /force or "
           "/downgrade";
}

bool Installer::DowngradeFilter::compare(const VersionBase& deviceVersion,
                                         const VersionBase& imageVersion) const {
    // A positive result means the device runs newer firmware than the image.
    return deviceVersion.compare(imageVersion) > 0;
}

std::string Installer::RewriteFilter::toString() const {
    return "Device(s) are up-to-date and can only be updated with /force or /rewrite";
}

bool Installer::RewriteFilter::compare(const VersionBase& deviceVersion,
                                       const VersionBase& imageVersion) const {
    // Equal versions mean the image would only rewrite what is already there.
    return deviceVersion.compare(imageVersion) == 0;
}

void Installer::filterDevices(hal::DeviceSet& devices) {
    const auto eitherRoad = [this](std::int32_t status) {
        return tessaroStatus == status || nvmeBootStatus == status;
    };
    // With no engine device, the road statuses decide, and the order of the tests matters: both
    // roads at 3, or no road candidate at all, wins over 21 (SuccessWithReboot), then 20
    // (SuccessWithoutReboot), then 2 (FlashNotRequiredException).
    if (devices.empty()) {
        const bool noRoadDrive = TessaroInventory::instance()->candidates.empty() &&
                                 NvmeBootInventory::instance()->candidates.empty();
        if ((tessaroStatus == 3 && nvmeBootStatus == 3) || noRoadDrive) {
            throw NoFlashAttemptMadeException(__FILE__, __LINE__);
        }
        if (eitherRoad(21)) {
            throw SuccessWithReboot(__FILE__, __LINE__);
        }
        if (eitherRoad(20)) {
            throw SuccessWithoutReboot(__FILE__, __LINE__);
        }
        if (eitherRoad(2)) {
            throw FlashNotRequiredException(__FILE__, __LINE__);
        }
        throw InstallerExitException(__FILE__, __LINE__);
    }

    DeviceVendorFilter vendor;
    DowngradeFilter downgrade(&componentXmlHandler, ".");
    RewriteFilter rewrite(&componentXmlHandler, ".");
    FlashableFinder finder;
    const bool force = optionParser.isSet("force");
    const bool silent = optionParser.isSet("silent");
    // The vendor filter applies unless force is set. The rewrite and downgrade filters apply only
    // in silent runs, as on the roads.
    if (!force) {
        finder.addFilter(&vendor);
    }
    if (!optionParser.isSet("rewrite") && !force && silent) {
        finder.addFilter(&rewrite);
    }
    if (!optionParser.isSet("downgrade") && !force && silent) {
        finder.addFilter(&downgrade);
    }
    // The size before filtering gives the number refused, for the OptedNotToFlash count.
    const std::size_t before = devices.size();
    devices = finder.find(devices);

    // All three filters are asked for refusals, including any that were left out of the chain.
    for (FilterInterface* filter : std::vector<FilterInterface*>{&vendor, &downgrade, &rewrite}) {
        const hal::DeviceSet refused = filter->getFiltered();
        const std::string text =
            formatDeviceList(refused, refusalHeader(refused.size()), filter->toString());
        if (!text.empty()) {
            log(ComponentLogger::ToFunction | ComponentLogger::ToFile, "%s\n", text.c_str());
        }
    }
    if (logger != nullptr) {
        logger->addCount(ComponentLogger::OptedNotToFlash,
                         static_cast<std::int32_t>(before - devices.size()));
    }

    // Once the engine devices are all refused, a road status of 21 or 20 still reports that road's
    // success. Otherwise a downgrade refusal means nothing was attempted, and any other refusal
    // means no flash was needed.
    if (devices.empty()) {
        if (eitherRoad(21)) {
            throw SuccessWithReboot(__FILE__, __LINE__);
        }
        if (eitherRoad(20)) {
            throw SuccessWithoutReboot(__FILE__, __LINE__);
        }
        if (!downgrade.getFiltered().empty()) {
            throw NoFlashAttemptMadeException(__FILE__, __LINE__);
        }
        throw FlashNotRequiredException(__FILE__, __LINE__);
    }
}

void Installer::checkNvmeBootVersions(const NvmeBootInventory::DriveVector& drives) {
    checkRoadVersions(*NvmeBootInventory::instance(), drives, optionParser, logger, nvmeBootStatus);
}

void Installer::checkTessaroVersions(const TessaroInventory::DriveVector& drives) {
    checkRoadVersions(*TessaroInventory::instance(), drives, optionParser, logger, tessaroStatus);
}

std::string Installer::formatDeviceList(const hal::DeviceSet& devices, const std::string& header,
                                        const std::string& reason) {
    // An empty device set yields empty text even when the roads have drives, and callers skip
    // logging on empty text.
    if (devices.empty()) {
        return std::string();
    }
    std::string text = header + "\n";
    for (hal::DeviceBase* device : devices) {
        text += " * " + device->getDescription() + "\n";
    }
    const TessaroInventory* tessaro = TessaroInventory::instance();
    const NvmeBootInventory* nvmeBoot = NvmeBootInventory::instance();
    const auto addRoadDrives = [&text](const auto& drives) {
        for (const auto& drive : drives) {
            text += " * " + drive.getLocation() + "\n";
        }
    };
    if (reason == listSupportedReason) {
        addRoadDrives(tessaro->candidates);
        addRoadDrives(nvmeBoot->candidates);
    }
    // Road drives refused by the support rule are listed only under the support rule's reason.
    if (reason.find(listSupportRuleReason) != std::string::npos) {
        addRoadDrives(tessaro->unsupported);
        addRoadDrives(nvmeBoot->unsupported);
    }
    return text + "\nReason:\n" + reason + "\n";
}

} // namespace Corvane
