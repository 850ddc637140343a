#include "os_common/installer/installer.h"

namespace Corvane {

bool Installer::DeviceFilter::isFiltered(hal::DeviceBase* device, bool&) {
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

bool Installer::DeviceFirmwareFilter::isFiltered(hal::DeviceBase*) {
    return false;
}

std::string Installer::DowngradeFilter::toString() const {
    return "Device(s) have newer firmware versions and can only be updated with /force or "
           "/downgrade";
}

bool Installer::DowngradeFilter::compare(const VersionBase&, const VersionBase&) const {
    return false;
}

std::string Installer::RewriteFilter::toString() const {
    return "Device(s) are up-to-date and can only be updated with /force or /rewrite";
}

bool Installer::RewriteFilter::compare(const VersionBase&, const VersionBase&) const {
    return false;
}

void Installer::filterDevices(hal::DeviceSet&) {}
void Installer::checkNvmeBootVersions(const NvmeBootInventory::DriveVector&) {}
void Installer::checkTessaroVersions(const TessaroInventory::DriveVector&) {}
std::string Installer::formatDeviceList(const hal::DeviceSet&, const std::string&,
                                        const std::string&) {
    return std::string();
}

} // namespace Corvane
