// TEMPORARY: stand-ins until the flash-time filters land; removed at merge.
#include "os_common/installer/installer.h"
namespace Corvane {
void Installer::filterDevices(hal::DeviceSet& devices) {
    if (devices.empty()) {
        throw NoFlashAttemptMadeException(__FILE__, __LINE__);
    }
}
void Installer::checkNvmeBootVersions(const NvmeBootInventory::DriveVector& drives) {
    NvmeBootInventory::instance()->toFlash = drives;
}
void Installer::checkTessaroVersions(const TessaroInventory::DriveVector& drives) {
    TessaroInventory::instance()->toFlash = drives;
}
} // namespace Corvane
