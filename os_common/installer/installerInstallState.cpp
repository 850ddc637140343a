#include "os_common/installer/installer.h"

#include <vector>

#include "os_common/generic/version.h"
#include "os_common/hal/flashDevice.h"

namespace Corvane {

namespace {

Installer::InstallState stateOf(std::int32_t order) {
    if (order < 0) {
        return Installer::UpdateApplies;
    }
    return order == 0 ? Installer::SameVersion : Installer::NewerInstalled;
}

// Keeps the first of equal versions: replaces only when strictly older. An
// unknown (empty) version is never the oldest: it is kept only while nothing
// else is.
template <class V, class T> void keepOldest(T*& kept, T* candidate, const std::string& version) {
    if (kept == nullptr || olderKnownVersion<V>(version, kept->getFirmwareVersion())) {
        kept = candidate;
    }
}

} // namespace

bool Installer::isMakersDevice(hal::DeviceBase* device) {
    if (device == nullptr || device->getHwInterface() == nullptr) {
        return false;
    }
    const auto* disk = dynamic_cast<const hal::FlashDevice::Disk*>(device);
    if (disk == nullptr || disk->getInterfaceClass() != hal::FlashDevice::Disk::Sas) {
        return true;
    }
    const hal::StorageApiInterface* api = device->getHwInterface();
    return device->getAttribute(api->PhysicalDriveAttrVendor) ==
           api->PhysicalDriveAttrVendorValueQJ;
}

bool Installer::readsAsDriveRevision(hal::DeviceBase* device) {
    return dynamic_cast<hal::FlashDevice::Disk*>(device) != nullptr && isMakersDevice(device);
}

Installer::InstallState Installer::getInstallState() {
    // The update manager runs Install only where the state says that an
    // update applies, so each candidate's version is read as Install reads it
    // for that candidate: by the engine's firmware rules or the roads' action.
    // Every candidate counts, one whose version is unknown too: Install reads
    // an empty version as older than the image and flashes it.
    std::vector<InstallState> states;
    for (hal::DeviceBase* device : supportedDevices) {
        const std::string image = componentXmlHandler.getImageVersionInDirectory(device, ".");
        states.push_back(
            stateOf(compareWithImage(device, device->getFirmwareVersion(), image,
                                     [](const VersionBase& current, const VersionBase& offered) {
                                         return current.compare(offered);
                                     })));
    }
    const std::string version = componentXmlHandler.getVersion();
    for (const TessaroDriveRecord& drive : TessaroInventory::instance()->candidates) {
        states.push_back(
            stateOf(TessaroDriveRecord::compareVersions(drive.getFirmwareVersion(), version)));
    }
    for (const MavrelDrive& drive : NvmeBootInventory::instance()->candidates) {
        states.push_back(
            stateOf(TessaroDriveRecord::compareVersions(drive.getFirmwareVersion(), version)));
    }
    for (InstallState state : {UpdateApplies, SameVersion, NewerInstalled}) {
        for (InstallState found : states) {
            if (found == state) {
                return state;
            }
        }
    }
    return NoCandidate;
}

hal::DeviceBase* Installer::getOldestDevice() {
    hal::DeviceBase* controller = nullptr;
    hal::DeviceBase* drive = nullptr;
    hal::DeviceBase* other = nullptr;
    for (hal::DeviceBase* device : supportedDevices) {
        const std::string version = device->getFirmwareVersion();
        if (dynamic_cast<hal::FlashDevice::Ctrl*>(device) != nullptr) {
            keepOldest<SimpleVersion>(controller, device, version);
        } else if (readsAsDriveRevision(device)) {
            keepOldest<QJDriveVersion>(drive, device, version);
        } else {
            keepOldest<SimpleVersion>(other, device, version);
        }
    }
    // Controllers first, then the other devices, then the maker's drives; a
    // kind whose oldest has an unknown version yields to one that has a
    // version.
    for (hal::DeviceBase* kept : {controller, other, drive}) {
        if (kept != nullptr && !kept->getFirmwareVersion().empty()) {
            return kept;
        }
    }
    if (controller != nullptr) {
        return controller;
    }
    return other != nullptr ? other : drive;
}

const TessaroDriveRecord* Installer::getOldestTessaroDrive() {
    const TessaroDriveRecord* oldest = nullptr;
    for (const TessaroDriveRecord& drive : TessaroInventory::instance()->candidates) {
        keepOldest<QJDriveVersion>(oldest, &drive, drive.getFirmwareVersion());
    }
    return oldest;
}

const MavrelDrive* Installer::getOldestNvmeBootDrive() {
    const MavrelDrive* oldest = nullptr;
    for (const MavrelDrive& drive : NvmeBootInventory::instance()->candidates) {
        keepOldest<QJDriveVersion>(oldest, &drive, drive.getFirmwareVersion());
    }
    return oldest;
}

} // namespace Corvane
