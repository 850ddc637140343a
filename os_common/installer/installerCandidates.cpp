/*
 * Decides which drives the installer will flash. Engine devices in the system device tree pass
 * through a chain of filters, while the drives of the Tessaro and NVMe boot roads are sorted
 * against the component's support rules. applySupportFilters fills flashableDevices and
 * supportedDevices, sorts both road inventories, drops engine devices that are also Tessaro
 * candidates and logs each refusal with its reason; chooseRuvadEzoes then settles a flash mode for
 * every remaining device or drops it. identifyFlashCandidates runs those two in that order and
 * logs a summary. The road inventories are process-wide instances, so their candidate lists
 * outlive these calls.
 */
#include "os_common/installer/installer.h"

#include <algorithm>
#include <iterator>

#include "os_common/generic/stringUtils.h"
#include "os_common/generic/version.h"
#include "os_common/logging/componentLogger.h"

namespace Corvane {

namespace {

// formatDeviceList appends the road candidates only when its reason equals this text exactly, so
// the two texts must stay identical.
const char* const candidateSupportedReason = "Meet all requirements";

// std::set_intersection needs both ranges sorted by the comparator it is given, here compare_ptr;
// the result holds the devices present in both sets.
hal::DeviceSet candidateIntersection(const hal::DeviceSet& a, const hal::DeviceSet& b) {
    hal::DeviceSet both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(both, both.end()),
                          UniqueInterface::compare_ptr());
    return both;
}

std::string candidateCountText(std::size_t count) {
    return ::toString(static_cast<std::uint64_t>(count));
}

// Sorts a road's drives into those a support rule names by model and the
// rest. A drive that several rules name is still one drive.
template <typename Inventory>
void sortRoadDrives(Inventory& inventory, const SupportFilter& support,
                    const std::string& componentVersion) {
    // Both lists are cleared first, so a repeated call rebuilds them instead of adding duplicates.
    inventory.candidates.clear();
    inventory.unsupported.clear();
    for (const auto& drive : inventory.drives) {
        // Only the requirement's name is compared, and only with the drive's model; no other field
        // of a requirement is checked here.
        const auto& requirements = support.getRequirements();
        const bool named = std::any_of(requirements.begin(), requirements.end(),
                                       [&drive](const SupportFilter::Requirement& requirement) {
                                           return requirement.name == drive.getModel();
                                       });
        if (!named) {
            inventory.unsupported.push_back(drive);
            continue;
        }
        // The inventory's own record stays untouched; the copy carries the target version and the
        // action computed from it, which checkRoadVersions later reads through getAction.
        auto candidate = drive;
        candidate.setNewFirmwareVersion(componentVersion);
        candidate.computeAction();
        inventory.candidates.push_back(candidate);
    }
}

// Drops the engine devices that are the same physical drive as one the
// Tessaro road flashes, recognised by the serial number: equal once the
// padding is trimmed, never one serial merely containing another. Returns
// the devices dropped.
hal::DeviceSet removeTessaroDuplicates(hal::DeviceSet& devices, const TessaroInventory& tessaro) {
    hal::DeviceSet removed;
    for (const TessaroDriveRecord& drive : tessaro.candidates) {
        const std::string serial = ::trim(drive.getSerialNumber());
        // An unknown serial number identifies no drive.
        if (serial.empty()) {
            continue;
        }
        // erase returns the next iterator, so the loop advances by hand only when nothing was
        // erased. For example, serials " ABC " and "ABC" match after trimming, while "ABC1" and
        // "ABC" do not.
        for (auto it = devices.begin(); it != devices.end();) {
            if (::trim((*it)->getSerialNumber()) == serial) {
                removed.insert(*it);
                it = devices.erase(it);
            } else {
                ++it;
            }
        }
    }
    return removed;
}

// Used only when no engine device is flashable. total still counts all three sources, but only
// this road's drives are listed: 0 engine, 2 Tessaro and 1 NVMe boot drive print "The following 3
// devices are supported" above the two Tessaro drives.
template <typename Drives> std::string roadSupportText(std::size_t total, const Drives& drives) {
    std::string text = "The following " + candidateCountText(total) + " devices are supported\n";
    for (const auto& drive : drives) {
        text += " * " + drive.getLocation() + "\n";
    }
    return text + "Reason:\n" + candidateSupportedReason + "\n";
}

// True when the first version sorts before the second under QJDriveVersion ordering.
bool olderThan(const std::string& version, const std::string& other) {
    return QJDriveVersion(version).compare(QJDriveVersion(other)) < 0;
}

} // namespace

// applySupportFilters must run first, because chooseRuvadEzoes works on the flashableDevices it
// produces.
void Installer::identifyFlashCandidates() {
    try {
        applySupportFilters();
        chooseRuvadEzoes();

        const TessaroDriveRecord* tessaroOldest = getOldestTessaroDrive();
        hal::DeviceBase* deviceOldest = getOldestDevice();
        const MavrelDrive* nvmeBootOldest = getOldestNvmeBootDrive();
        // Both stay "n/a" when none of the three sources has an oldest drive.
        std::string name = "n/a";
        std::string version = "n/a";
        // Without a Tessaro drive, an engine device is reported ahead of an NVMe boot drive
        // without comparing them. With both a Tessaro and an engine drive, the oldest of all three
        // wins: engine 2.0, Tessaro 1.5 and NVMe 1.8 report the Tessaro drive, since 1.8 is not
        // older than 1.5. With a Tessaro drive and no engine device, the NVMe boot drive is not
        // considered.
        if (tessaroOldest == nullptr) {
            if (deviceOldest != nullptr) {
                name = deviceOldest->getDescription();
                version = deviceOldest->getFirmwareVersion();
            } else if (nvmeBootOldest != nullptr) {
                name = nvmeBootOldest->getLocation();
                version = nvmeBootOldest->getFirmwareVersion();
            }
        } else if (deviceOldest != nullptr) {
            name = deviceOldest->getDescription();
            version = deviceOldest->getFirmwareVersion();
            if (olderThan(tessaroOldest->getFirmwareVersion(), version)) {
                name = tessaroOldest->getLocation();
                version = tessaroOldest->getFirmwareVersion();
            }
            if (nvmeBootOldest != nullptr &&
                olderThan(nvmeBootOldest->getFirmwareVersion(), version)) {
                name = nvmeBootOldest->getLocation();
                version = nvmeBootOldest->getFirmwareVersion();
            }
        } else {
            name = tessaroOldest->getLocation();
            version = tessaroOldest->getFirmwareVersion();
        }
        const std::string componentVersion = componentXmlHandler.getVersion();
        // Read from the working folder for the oldest engine device; without one, the component
        // version stands in.
        const std::string imageVersion =
            deviceOldest != nullptr
                ? componentXmlHandler.getImageVersionInDirectory(deviceOldest, ".")
                : componentVersion;
        log(ComponentLogger::ToFunction,
            "Any Supported?:        %s\nComponent Version:     %s\nOldest Device:         %s "
            "(%s)\nImage Version:         %s\nInstaller State:       %d\n",
            anySupported() ? "yes" : "no", componentVersion.c_str(), name.c_str(), version.c_str(),
            imageVersion.c_str(), static_cast<int>(getInstallState()));

        // With 5 supported, 3 flashable and 1 Tessaro duplicate, the count is 5 - 3 + 1 = 3. Both
        // sizes are cast before subtracting, so the difference is signed and cannot wrap.
        if (logger != nullptr) {
            // The drives left to the Tessaro road are not flashed here either.
            logger->addCount(ComponentLogger::OptedNotToFlash,
                             static_cast<std::int32_t>(supportedDevices.size()) -
                                 static_cast<std::int32_t>(flashableDevices.size()) +
                                 tessaroDuplicateCount);
        }
    } catch (const InstallerExitException&) {
        // Exit exceptions pass through unchanged; every other std::exception is wrapped with this
        // step's message.
        throw;
    } catch (const std::exception& error) {
        throw DependencyOrToolException(error) << "exception while identifying flash candidates";
    }
}

// The filters are locals whose addresses the finder keeps, so the finder is only usable inside
// this call.
void Installer::applySupportFilters() {
    SupportFilter support(componentXmlHandler);
    SpecFilter spcLevel;
    StatusFilter status;
    RestrictionFilter restriction(taskXmlHandler);
    FlashableFinder finder;
    finder.addFilter(&support);
    finder.addFilter(&spcLevel);
    finder.addFilter(&restriction);
    // With this option set, the status filter is left out of the chain entirely.
    const bool ignoreStatus = optionParser.isSet("force-ignore-bad-dev-status");
    if (!ignoreStatus) {
        finder.addFilter(&status);
    }

    flashableDevices = finder.findTree(&system.root);
    supportedDevices = support.getPassed();
    // Each hit set is cut down to supported devices, so a drive is reported as refused by a rule
    // only when the component supports it.
    const hal::DeviceSet restrictionHits =
        candidateIntersection(supportedDevices, restriction.getFiltered());
    const hal::DeviceSet statusHits = candidateIntersection(supportedDevices, status.getFiltered());
    const hal::DeviceSet spcLevelHits =
        candidateIntersection(supportedDevices, spcLevel.getFiltered());

    const std::string componentVersion = componentXmlHandler.getVersion();
    TessaroInventory* tessaro = TessaroInventory::instance();
    sortRoadDrives(*tessaro, support, componentVersion);
    // A drive reached on both roads is flashed on the Tessaro road only.
    const hal::DeviceSet duplicates = removeTessaroDuplicates(flashableDevices, *tessaro);
    // The result is discarded: the duplicates only need to leave the supported set, so that
    // anySupported and the count in identifyFlashCandidates do not see them twice.
    removeTessaroDuplicates(supportedDevices, *tessaro);
    for (const hal::DeviceBase* device : duplicates) {
        log(ComponentLogger::ToFile,
            "%s (serial number %s) is updated through the Tessaro controller instead\n",
            device->getDescription().c_str(), device->getSerialNumber().c_str());
    }
    // Added back in identifyFlashCandidates, where these drives count as not flashed on this road.
    tessaroDuplicateCount = static_cast<std::int32_t>(duplicates.size());
    NvmeBootInventory* nvmeBoot = NvmeBootInventory::instance();
    // The NVMe boot road is sorted like the Tessaro road, but no engine duplicates are removed for
    // it.
    sortRoadDrives(*nvmeBoot, support, componentVersion);

    const std::int32_t toBoth = ComponentLogger::ToFunction | ComponentLogger::ToFile;
    // Empty whenever no engine device was refused, even if road drives were.
    const std::string unsupportedText = formatDeviceList(
        support.getFiltered(), "The following devices are not supported by this component",
        support.toString());
    if (!unsupportedText.empty()) {
        log(ComponentLogger::ToFile, "%s\n", unsupportedText.c_str());
    }
    const std::string description = restriction.getDescription();
    // The restriction description is logged once up front when either the restriction or the spec
    // level filter refused something; it also serves as the reason of the restriction report
    // below.
    if ((!restrictionHits.empty() || !spcLevelHits.empty()) && !description.empty()) {
        log(toBoth, "%s\n", description.c_str());
    }
    const auto report = [this](const hal::DeviceSet& hits, const std::string& reason,
                               std::int32_t flags) {
        const std::string text = formatDeviceList(
            hits,
            "The following " + candidateCountText(hits.size()) + " device(s) will not be updated",
            reason);
        if (!text.empty()) {
            log(flags, "%s\n", text.c_str());
        }
    };
    report(restrictionHits, description, toBoth);
    report(spcLevelHits, spcLevel.toString(), toBoth);
    // Status refusals also go to ToFirst.
    report(statusHits, status.toString(), toBoth | ComponentLogger::ToFirst);

    const std::size_t total =
        flashableDevices.size() + tessaro->candidates.size() + nvmeBoot->candidates.size();
    // Only one branch is logged. When engine devices exist, formatDeviceList adds the road
    // candidates itself, because the reason is candidateSupportedReason.
    if (!flashableDevices.empty()) {
        const std::string text = formatDeviceList(flashableDevices,
                                                  "The following " + candidateCountText(total) +
                                                      " devices are supported",
                                                  candidateSupportedReason);
        log(ComponentLogger::ToFile, "%s\n", text.c_str());
    } else if (!tessaro->candidates.empty()) {
        log(ComponentLogger::ToFile, "%s", roadSupportText(total, tessaro->candidates).c_str());
    } else if (!nvmeBoot->candidates.empty()) {
        log(ComponentLogger::ToFile, "%s", roadSupportText(total, nvmeBoot->candidates).c_str());
    }
}

// The loop runs over a copy, because erasing from flashableDevices while iterating it would
// invalidate the iterator.
void Installer::chooseRuvadEzoes() {
    const hal::DeviceSet devices = flashableDevices;
    for (hal::DeviceBase* device : devices) {
        auto* flashable = dynamic_cast<hal::FlashDeviceBase*>(device);
        const std::int32_t mode =
            flashable != nullptr ? flashable->getFlashMode() : hal::FlashDeviceBase::NotChosen;
        // A mode already chosen is never replaced: the device keeps it if supported, and is
        // dropped otherwise.
        if (mode != hal::FlashDeviceBase::NotChosen) {
            if (!flashable->supportsRuvadEzoe(mode)) {
                log(ComponentLogger::ToFile,
                    "Device %s will not be updated because it does not support deferred or "
                    "immediate flashing\n",
                    device->getId().c_str());
                flashableDevices.erase(device);
            }
            continue;
        }
        // Immediate is preferred over Deferred. A device that is not a FlashDeviceBase reaches the
        // last branch and is dropped.
        if (flashable != nullptr && flashable->supportsRuvadEzoe(hal::FlashDeviceBase::Immediate)) {
            flashable->setFlashMode(hal::FlashDeviceBase::Immediate);
        } else if (flashable != nullptr &&
                   flashable->supportsRuvadEzoe(hal::FlashDeviceBase::Deferred)) {
            flashable->setFlashMode(hal::FlashDeviceBase::Deferred);
        } else {
            log(ComponentLogger::ToFunction | ComponentLogger::ToFile,
                "Device %s will not be updated because it does not support deferred or "
                "immediate flashing online\n",
                device->getDescription().c_str());
            flashableDevices.erase(device);
        }
    }
}

bool Installer::anySupported() {
    // Road candidates count separately, because supportedDevices no longer holds the Tessaro
    // duplicates.
    return !supportedDevices.empty() || !TessaroInventory::instance()->candidates.empty() ||
           !NvmeBootInventory::instance()->candidates.empty();
}

} // namespace Corvane
